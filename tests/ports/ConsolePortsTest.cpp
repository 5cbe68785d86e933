// The console ports that a run without a display uses, and the program's
// choice of them: without a display it shows no window, its message boxes
// go to standard error with their default answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ports/ConsolePorts.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

// A stream in memory for the ports to write to.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

TEST(ConsolePrompter, WritesTheTextAndAnswersWithTheDefault) {
  MemoryStream err;
  ConsolePrompter prompter(err.file());
  prompter.ShowMessage("Cannot index - no URLs in URL list.", MessageIcon::Information);
  EXPECT_FALSE(prompter.Confirm("Delete all URLs in que to be indexed?"));
  EXPECT_EQ(prompter.Input("Add New URL", "New URL:", "http://"), "http://");
  EXPECT_EQ(err.Text(),
            "Cannot index - no URLs in URL list.\n"
            "Delete all URLs in que to be indexed? [No]\n"
            "Add New URL: New URL: [Cancel]\n");
}

TEST(ConsoleDesktop, WritesEachRequestAndOpensNothing) {
  MemoryStream err;
  ConsoleDesktop desktop(err.file());
  desktop.ShowHelp(3);
  desktop.OpenUrl("http://www.quarvel.example/");
  desktop.OpenDocument("simple.html");
  EXPECT_EQ(err.Text(), "help: 3\nopen: http://www.quarvel.example/\nopen: simple.html\n");
}

// The program itself: each environment without a display runs on the
// console ports (a display named but unreachable proves that no window was
// tried: the windows would fail to open it).
TEST(NoDisplay, TheProgramRunsOnTheConsolePorts) {
  const std::string harvik = testing::BinPath("harvik");
  const std::string tables = testing::BinPath("harvik-tables");
  ASSERT_TRUE(std::filesystem::exists(harvik)) << "build the harvik target first";
  using Env = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Env> cases[] = {
      {"no display variables", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":99"}}},
      {"minimal", {{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":99"}}},
      {"minimal with options",
       {{"QT_QPA_PLATFORM", "minimal:enable_fonts"}, {"WAYLAND_DISPLAY", "wayland-99"}}},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    TempFolder folder;
    testing::RunOptions options;
    options.workDir = folder.path();
    options.timeout = std::chrono::seconds(30);
    const testing::ToolRun made = testing::RunTool(tables, {"create", folder.str()}, "", options);
    ASSERT_EQ(made.status, 0) << made.err;
    options.env = env;
    options.env.emplace_back("HARVIK_HOME", folder.str());
    // An unattended run of an empty que: one message box, then the counts.
    const testing::ToolRun run = testing::RunTool(harvik, {"/start"}, "", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Cannot index - no URLs in URL list.\n");
    EXPECT_THAT(run.out, HasSubstr("Database: 0\nQue: 0\nTrack: 0\n"));
  }
}

}  // namespace
}  // namespace quarvel
