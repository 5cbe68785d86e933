// A settings file that is there but cannot be read stops the load with an
// error naming it; running on the defaults instead would drop the proxy and
// connect directly. A missing file and one full of garbage load by the rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::SettingsTest;

// The outcome of a load as text: the proxy it found, or the error.
std::string LoadOutcome(const std::filesystem::path& file) {
  CrawlSettings settings;
  try {
    LoadSettings(settings, file, true);
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "proxy " + settings.ProxyAddress + ":" + std::to_string(settings.ProxyPort) + " timeout " +
         settings.TimeoutSeconds;
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsAnErrorNamingIt) {
  const std::string proxy = "[PROXY]\nADDRESS=proxy.example\nPORT=8080\nENABLED=1\n";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // "" for a file that loads
  };
  const Case cases[] = {
      {"folder", [](const auto& ini) { std::filesystem::create_directory(ini); }, "it is a folder"},
      // Opened, a FIFO would wait for a writer that never comes.
      {"FIFO", [](const auto& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0); },
       "it is not a regular file"},
      {"no read permission",
       [&](const auto& ini) {
         folder.Write("harvik.ini", proxy);
         ::chmod(ini.c_str(), 0);
       },
       "Permission denied"},
  };
  // The folder must let the unprivileged user reach the file.
  ::chmod(folder.path().c_str(), 0777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Ini());
    c.make(Ini());
    const std::string outcome = testing::RunUnprivileged([&] { return LoadOutcome(Ini()); });
    EXPECT_EQ(outcome,
              "error: Cannot read the settings file \"" + Ini().string() + "\": " + c.reason + ".");
  }
  std::filesystem::remove_all(Ini());
}

TEST_F(SettingsTest, AMissingOrGarbledFileLoadsByTheRules) {
  EXPECT_EQ(LoadOutcome(Ini()), "proxy :0 timeout 30");
  folder.Write("harvik.ini", std::string("\0\xff\x01garbage\n[PROXY\n=\n", 20) +
                                 "[PROXY]\nADDRESS=proxy.example\nPORT=80\n");
  EXPECT_EQ(LoadOutcome(Ini()), "proxy PROXY.EXAMPLE:80 timeout 30");
}

}  // namespace
}  // namespace quarvel
