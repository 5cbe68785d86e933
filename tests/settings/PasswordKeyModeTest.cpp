// The key of the proxy password is used only while its file is the user's
// alone (mode 0600): a key others may read is refused with a message that
// says so, the password reads as empty, and the key is never rewritten.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "settings/PasswordVault.h"
#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::SettingsTest;

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SettingsTest, AKeyFileOpenToOthersIsRefusedAndKept) {
  const std::string stored = ProtectPassword("S3cret-Pass");
  const std::filesystem::path key = config / "quarvel/password.key";
  const std::string keyBytes = Bytes(key);
  ASSERT_EQ(keyBytes.size(), 32U);
  folder.Write("harvik.ini", "[PROXY]\nPASSWORD=" + stored + "\n");

  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    EXPECT_EQ(UnprotectPassword(stored), "");
    CrawlSettings s;
    LoadSettings(s, Ini(), true);
    EXPECT_EQ(s.ProxyPassword, "");
    // Said when the password is needed, with the file and the remedy.
    EXPECT_THAT(s.ProxyPasswordProblem, HasSubstr(key.string()));
    EXPECT_THAT(s.ProxyPasswordProblem, HasSubstr("chmod 600"));
    try {
      ProtectPassword("another");
      ADD_FAILURE() << "a key open to others sealed a password";
    } catch (const std::system_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(key.string()));
      EXPECT_THAT(e.what(), HasSubstr("make it 0600"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Bytes(key), keyBytes);
  }

  // Made the user's alone again, the same key opens the password.
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(UnprotectPassword(stored), "S3cret-Pass");
  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  EXPECT_EQ(s.ProxyPasswordProblem, "");
}

}  // namespace
}  // namespace quarvel
