// The proxy password in memory: every copy the program keeps (the loaded
// settings, a copy of them, a moved one) lies in memory that a core dump
// leaves out, and a plain string does not.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/PasswordVault.h"
#include "settings/SecretText.h"
#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"
#include "support/CoreDump.h"

namespace quarvel {
namespace {

using testing::ExcludedFromCoreDump;
using testing::SettingsTest;

TEST_F(SettingsTest, ThePasswordIsKeptOutOfCoreDumps) {
  folder.Write("harvik.ini", "[PROXY]\nPASSWORD=" + ProtectPassword("S3cret-Pass") + "\n");
  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  ASSERT_EQ(s.ProxyPassword, "S3cret-Pass");
  const CrawlSettings copy = s;
  SecretText moved = std::move(CrawlSettings(s).ProxyPassword);
  for (const SecretText* text :
       std::vector<const SecretText*>{&s.ProxyPassword, &copy.ProxyPassword, &moved}) {
    EXPECT_EQ(*text, "S3cret-Pass");
    EXPECT_TRUE(ExcludedFromCoreDump(text->View().data()));
  }
  // The check tells the two apart: ordinary heap memory is dumped.
  const std::string plain(64, 'p');
  EXPECT_FALSE(ExcludedFromCoreDump(plain.data()));

  // Equal texts have one fingerprint, other texts another; none for empty.
  EXPECT_EQ(s.ProxyPassword.Fingerprint(), copy.ProxyPassword.Fingerprint());
  EXPECT_NE(s.ProxyPassword.Fingerprint(), SecretText("S3cret-Pasz").Fingerprint());
  EXPECT_EQ(SecretText().Fingerprint(), 0U);
}

}  // namespace
}  // namespace quarvel
