// A settings file that is there but cannot be read ends the start before any
// session: the headless run names the file and exits with status 1, and the
// que is never touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

TEST(UnreadableSettings, HeadlessStartExitsOneAndNamesTheFile) {
  const std::string harvik = testing::BinPath("harvik");
  ASSERT_TRUE(std::filesystem::exists(harvik)) << "build the harvik target first";
  TempFolder folder;
  const testing::ToolRun made =
      testing::RunTool(testing::BinPath("harvik-tables"), {"create", folder.str()});
  ASSERT_EQ(made.status, 0) << made.err;
  testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://127.0.0.1:9/')");
  std::filesystem::create_directory(folder / "harvik.ini");

  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"HARVIK_HOME", folder.str()}};
  options.timeout = std::chrono::seconds(60);
  const testing::ToolRun run = testing::RunTool(harvik, {"/start"}, "", options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Cannot read the settings file \"" +
                                 (folder / "harvik.ini").string() + "\": it is a folder."));
  // No session took the address.
  EXPECT_EQ(testing::RawDb(folder / "que.dat").Count("Que"), 1);
}

}  // namespace
}  // namespace quarvel
