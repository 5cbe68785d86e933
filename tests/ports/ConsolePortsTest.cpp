// The console ports that a run without a display uses, and the program's
// choice of them: without a display it shows no window, its message boxes
// go to standard error with their default answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/TextSearch.h"
#include "ports/ConsolePorts.h"
#include "support/Fakes.h"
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

// Without a user no file is chosen and no file is overwritten.
TEST(ConsolePrompter, FileQuestionsAndYesNoCancelAreCancelled) {
  MemoryStream err;
  ConsolePrompter prompter(err.file());
  EXPECT_EQ(prompter.AskOpenFile({"Import QUE", "All Files (*.*)|*.*"}), std::nullopt);
  EXPECT_EQ(prompter.AskSaveFile({"Export QUE", "All Files (*.*)|*.*"}), std::nullopt);
  EXPECT_EQ(prompter.AskYesNoCancel("OK to overwrite /x"), Answer::Cancel);
  EXPECT_EQ(err.Text(),
            "Import QUE: open a file [Cancel]\n"
            "Export QUE: save a file [Cancel]\n"
            "OK to overwrite /x [Cancel]\n");
}

TEST(ConsoleDesktop, WritesEachRequestAndOpensNothing) {
  MemoryStream err;
  ConsoleDesktop desktop(err.file());
  desktop.ShowHelp(3);
  desktop.OpenUrl("http://www.quarvel.example/");
  desktop.OpenDocument("simple.html");
  EXPECT_EQ(err.Text(), "help: 3\nopen: http://www.quarvel.example/\nopen: simple.html\n");
}

// A session of `pages` page cycles as the crawl shows it to the view: the
// session's start, per page the Done and then the Left label (every second
// page saved, every third with one more error), the clock moved on by `step`
// per page, the session's end.
void Crawl(ConsoleView& view, testing::FakeClock& clock, int pages, std::chrono::milliseconds step,
           int& errors) {
  view.SetLeftText(std::to_string(pages));  // the count before the session
  view.SessionStarted();
  for (int page = 1; page <= pages; ++page) {
    view.SetStatusText("Connecting...");
    clock.Advance(step);
    if (page % 2 == 0) view.InsertSavedPage(SavedPageRow{"T", "", "http://a.example/", "", "", ""});
    if (page % 3 == 0) ++errors;
    view.SetDoneText(std::to_string(page));
    view.SetLeftText(std::to_string(pages - page));
  }
  view.SetStatusText("Idle");
  view.SessionEnded();
}

TEST(ConsoleView, ShowsOneLinePerPageOffATerminal) {
  MemoryStream err;
  testing::FakeClock clock;
  ConsoleView view(ConsoleProgress{err.file(), false, &clock});
  int errors = 0;
  view.SetErrorCount([&errors] { return errors; });
  // Nothing is shown outside a session.
  view.SetDoneText("0");
  view.SetLeftText("4");
  Crawl(view, clock, 4, std::chrono::milliseconds(500), errors);
  EXPECT_EQ(err.Text(),
            "done 1, left 3, saved 0, errors 0, elapsed 0:00, -- pages/s\n"
            "done 2, left 2, saved 1, errors 0, elapsed 0:01, 2.0 pages/s\n"
            "done 3, left 1, saved 1, errors 1, elapsed 0:01, 2.0 pages/s\n"
            "done 4, left 0, saved 2, errors 1, elapsed 0:02, 2.0 pages/s\n");
  EXPECT_EQ(view.DoneText(), "4");
  EXPECT_EQ(view.LeftText(), "0");
}

// The rate is that of the last five seconds, not of the session's first
// page; the counts are plain digits whatever the labels show; the time is
// M:SS, then H:MM:SS.
TEST(ConsoleView, TheRateIsOfTheLastSecondsAndTheTimeIsShown) {
  MemoryStream err;
  testing::FakeClock clock;
  ConsoleView view(ConsoleProgress{err.file(), false, &clock});
  view.SessionStarted();
  const auto page = [&](int done, std::chrono::microseconds after) {
    clock.Advance(after);
    view.SetDoneText(done >= 1000 ? std::to_string(done / 1000) + "," +
                                        std::to_string(done % 1000 + 1000).substr(1)
                                  : std::to_string(done));
    view.SetLeftText("1,000");
  };
  // A burst of 999 pages in 100 ms, then one page a second.
  for (int done = 1; done < 1000; ++done) page(done, std::chrono::microseconds(100));
  const size_t burst = err.Text().size();
  for (int done = 1000; done < 1010; ++done) page(done, std::chrono::seconds(1));
  clock.Advance(std::chrono::hours(1));
  page(1010, std::chrono::seconds(5));
  view.SessionEnded();
  std::vector<std::string> lines;
  std::istringstream in(err.Text().substr(burst));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u);
  // One second after the burst the rate still holds it; five seconds on it
  // is the last seconds' one page a second.
  EXPECT_EQ(lines[0], "done 1000, left 1000, saved 0, errors 0, elapsed 0:01, 909.2 pages/s");
  EXPECT_EQ(lines[5], "done 1005, left 1000, saved 0, errors 0, elapsed 0:06, 1.0 pages/s");
  EXPECT_EQ(lines[9], "done 1009, left 1000, saved 0, errors 0, elapsed 0:10, 1.0 pages/s");
  EXPECT_EQ(lines[10], "done 1010, left 1000, saved 0, errors 0, elapsed 1:00:15, 0.0 pages/s");
}

TEST(ConsoleView, ShowsTheRequestsInFlightOnceTheCrawlCountsThem) {
  MemoryStream err;
  testing::FakeClock clock;
  ConsoleView view(ConsoleProgress{err.file(), false, &clock});
  view.SessionStarted();
  view.SetLeftText("2");
  clock.Advance(std::chrono::milliseconds(500));
  view.SetDoneText("1");
  view.SetLeftText("1");
  view.SetInFlightCount(6);
  clock.Advance(std::chrono::milliseconds(500));
  view.SetDoneText("2");
  view.SetLeftText("0");
  view.SetInFlightCount(0);
  view.SessionEnded();
  // A later session that never counts shows the line as before.
  view.SessionStarted();
  clock.Advance(std::chrono::milliseconds(500));
  view.SetDoneText("3");
  view.SetLeftText("0");
  view.SessionEnded();
  EXPECT_EQ(err.Text(),
            "done 1, left 1, saved 0, errors 0, elapsed 0:00, -- pages/s\n"
            "done 2, left 0, saved 0, errors 0, elapsed 0:01, 2.0 pages/s, 6 in flight\n"
            "done 3, left 0, saved 0, errors 0, elapsed 0:00, -- pages/s\n");
}

// Stop disables its button at once, but the session lasts until the stopped
// cycle has finished: that cycle's page is still shown, and the commands'
// enabling on its own neither starts nor ends a session.
TEST(ConsoleView, TheSessionLastsFromItsStartToItsEndWhateverTheCommands) {
  MemoryStream err;
  testing::FakeClock clock;
  ConsoleView view(ConsoleProgress{err.file(), false, &clock});
  view.SetCommandEnabled(Command::StopSession, true);
  view.SetDoneText("0");
  view.SessionStarted();
  view.SetLeftText("1");
  view.SetCommandEnabled(Command::StopSession, false);  // Stop pressed
  clock.Advance(std::chrono::milliseconds(500));
  view.SetDoneText("1");
  view.SetLeftText("1");  // the stopped page went back to the que
  view.SessionEnded();
  view.SessionEnded();
  view.SetDoneText("2");
  view.SetLeftText("0");
  EXPECT_EQ(err.Text(), "done 1, left 1, saved 0, errors 0, elapsed 0:00, -- pages/s\n");
}

TEST(ConsoleView, RedrawsOneStatusLineOnATerminalAtMostTenTimesASecond) {
  MemoryStream err;
  testing::FakeClock clock;
  ConsoleView view(ConsoleProgress{err.file(), true, &clock});
  int errors = 0;
  view.SetErrorCount([&errors] { return errors; });
  // Ten pages 40 ms apart: drawn at the first page, then at pages 4 and 7
  // (120 ms after the last drawing), then the last state and the line's end
  // when the session ends.
  Crawl(view, clock, 10, std::chrono::milliseconds(40), errors);
  EXPECT_EQ(err.Text(),
            "\rdone 1, left 9, saved 0, errors 0, elapsed 0:00, -- pages/s\033[K"
            "\rdone 4, left 6, saved 2, errors 1, elapsed 0:00, -- pages/s\033[K"
            "\rdone 7, left 3, saved 3, errors 2, elapsed 0:00, -- pages/s\033[K"
            "\rdone 10, left 0, saved 5, errors 3, elapsed 0:00, -- pages/s\033[K\n");
  // A session without pages leaves the terminal alone.
  MemoryStream quiet;
  ConsoleView idle(ConsoleProgress{quiet.file(), true, &clock});
  Crawl(idle, clock, 0, std::chrono::milliseconds(40), errors);
  EXPECT_EQ(quiet.Text(), "");
}

// Outside a session a status text (a que import's count) is the terminal's
// one redrawn line, at most ten times a second, ended when the status is
// "Idle" again; off a terminal it shows nothing.
TEST(ConsoleView, RedrawsAnOperationsStatusOutsideASession) {
  for (const bool terminal : {true, false}) {
    MemoryStream err;
    testing::FakeClock clock;
    ConsoleView view(ConsoleProgress{err.file(), terminal, &clock});
    for (int lines = 0; lines <= 5000; lines += 1000) {
      view.SetStatusText("Importing que: " + FormatCount(lines) + " lines");
      clock.Advance(std::chrono::milliseconds(40));
    }
    view.SetStatusText("Idle");
    view.SetStatusText("Idle");
    EXPECT_EQ(err.Text(), terminal ? "\rImporting que: 0 lines\033[K"
                                     "\rImporting que: 3,000 lines\033[K"
                                     "\rImporting que: 5,000 lines\033[K\n"
                                   : "")
        << terminal;
  }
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
