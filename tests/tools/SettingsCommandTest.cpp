// harvik-inspect settings, run as the program it is.

#include <gtest/gtest.h>

#include <string>

#include "settings/PasswordVault.h"
#include "settings/SettingsTestSupport.h"
#include "support/Subprocess.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using testing::SettingsTest;

using testing::ToolRun;

using testing::Inspect;

// The settings command prints the settings in force as JSON, and these tests compare that text.
// Without a file the whole output is checked; with one, single lines are picked out for values
// that loading or printing changes. The folder and the path from Ini() come from the base fixture,
// and a file must be written there before the tool is run with --ini. A refused command line is
// checked on all three channels: status, output and error text.
class SettingsCommandTest : public SettingsTest {};

TEST_F(SettingsCommandTest, WithoutAFilePrintsTheDefaults) {
  const ToolRun run = Inspect("settings");
  ASSERT_EQ(run.status, 0) << run.err;
  // The full comparison fixes the order and spelling of the names, so a setting added to the
  // output must be added here in the same place. TimeoutSeconds is printed as a string, unlike the
  // other numbers.
  EXPECT_EQ(run.out,
            "{\n"
            "  \"DatabaseFile\": \"harvik.dat\",\n"
            "  \"QueFile\": \"que.dat\",\n"
            "  \"TrackFile\": \"track.dat\",\n"
            "  \"TitleCutOff\": 0,\n"
            "  \"DescriptionLength\": 0,\n"
            "  \"OldestYear\": 0,\n"
            "  \"SaveLastModified\": 0,\n"
            "  \"IncludeUnknownDates\": 0,\n"
            "  \"DescriptionRequired\": 0,\n"
            "  \"MetaDescriptionFirst\": 0,\n"
            "  \"FollowQuestionLinks\": 1,\n"
            "  \"RequireAllTargeted\": 0,\n"
            "  \"FollowLinks\": 1,\n"
            "  \"ObeyNoIndex\": 0,\n"
            "  \"InternalOnly\": 0,\n"
            "  \"ProxyAddress\": \"\",\n"
            "  \"ProxyPort\": 0,\n"
            "  \"ProxyUserName\": \"\",\n"
            "  \"ProxyPassword\": \"\",\n"
            "  \"UseProxy\": 0,\n"
            "  \"MaxDepth\": 0,\n"
            "  \"MaxPages\": 0,\n"
            "  \"TimeoutSeconds\": \"30\",\n"
            "  \"UserAgent\": \"Quarvel v1.8b Beta 1 (www.quarvel.example)\",\n"
            "  \"DomainExtensions\": [\".com\", \".edu\", \".net\", \".org\"],\n"
            "  \"PageExtensions\": [\".asp\", \".cfm\", \".htm\", \".html\"],\n"
            "  \"ExcludeKeywords\": [],\n"
            "  \"ExcludeSaveDomains\": [],\n"
            "  \"NoFollowDomains\": [],\n"
            "  \"TargetedKeywords\": [],\n"
            "  \"SearchEngines\": []\n"
            "}\n");
}

TEST_F(SettingsCommandTest, LoadsTheFileAndHidesThePassword) {
  // The file holds the password in its protected form, so the test has to make that form with
  // ProtectPassword. The quote marks in the password and in the first keyword check that the
  // printed JSON escapes them.
  folder.Write("harvik.ini", "[OUTPUT]\r\nCUTOFF=-5\r\n[PROXY]\r\nNAME=Bob\r\nPASSWORD=" +
                                 ProtectPassword("Pw\"1") +
                                 "\r\n[FILTER1]\r\nKEYWORDS1=a\"b,c\r\n");
  const std::string ini = "--ini '" + Ini().string() + "'";

  ToolRun run = Inspect("settings " + ini);
  ASSERT_EQ(run.status, 0) << run.err;
  // A negative cut-off is replaced by 70 on loading, while the default without a file is 0.
  EXPECT_NE(run.out.find("\"TitleCutOff\": 70,\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"ProxyUserName\": \"Bob\",\n"), std::string::npos);
  // Eight asterisks stand for a password of four characters, so the mask does not tell its length.
  EXPECT_NE(run.out.find("\"ProxyPassword\": \"********\",\n"), std::string::npos);
  EXPECT_NE(run.out.find("\"ExcludeKeywords\": [\"a\\\"b\", \"c\"],\n"), std::string::npos);
  // The search is for the first two letters, so even a part of the clear password would be
  // noticed.
  EXPECT_EQ(run.out.find("Pw"), std::string::npos);
  EXPECT_EQ(run.out.find("MaxBody"), std::string::npos);

  run = Inspect("settings --show-password " + ini);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"ProxyPassword\": \"Pw\\\"1\",\n"), std::string::npos) << run.out;
}

TEST_F(SettingsCommandTest, BadCommandLineExitsWithTwo) {
  for (const char* args : {"settings --ini", "settings --bogus", "settings extra"}) {
    const ToolRun run = Inspect(args);
    EXPECT_EQ(run.status, 2) << args;
    // Nothing may reach standard output on a refusal, or a caller reading JSON from it would get
    // something else.
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("settings"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace quarvel
