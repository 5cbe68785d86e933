#pragma once

// Ports for runs without a window: messages go to standard error and are
// answered with their default button, input boxes with Cancel; the view
// keeps its texts in memory and can show a session's progress.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ports/Clock.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"

namespace quarvel {

// The local clock.
class SystemClock : public Clock {
 public:
  TimeOfDay Now() const override;
  int CurrentYear() const override;
  std::string ShortDate() const override;
  std::string LongTime(TimeOfDay time) const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
};

class NullPump : public EventPump {
 public:
  void Pump() override {}
};

// What a crawl without a window shows of its progress: pages done, left in
// the que, saved, the session's errors (every count in plain digits), the
// time since the session began (M:SS, H:MM:SS past an hour) and the rate in
// pages per second over the last five seconds, shown as "--" until a second
// has passed (a rate of the first page alone says nothing).
struct ConsoleProgress {
  std::FILE* out = nullptr;  // where it goes; nullptr shows nothing
  // On a terminal one status line is redrawn in place, at most ten times a
  // second of the clock's monotonic time, and ended with a newline when the
  // session ends. Anywhere else (a file, a pipe) every page gets a line of
  // its own, so that a log keeps the whole run.
  bool terminal = false;
  const Clock* clock = nullptr;  // needed when `out` is set
};

// The main view without a window: it keeps its texts in memory and shows the
// progress of a session, from the crawl's notice that it started to the one
// that it ended. It tells a page by the Done label, which the crawl sets once
// at the end of every counted cycle (the Left label follows it at once).
//
// Outside a session a status text other than "Idle" is the progress of a
// longer operation (a que import counting its lines): on a terminal it is
// redrawn in place as one line, at most ten times a second, and the line is
// ended when the status returns to "Idle" or a session begins. Anywhere else
// it shows nothing, so that a log holds the session's lines alone.
class ConsoleView : public MainView {
 public:
  ConsoleView() = default;  // shows nothing
  explicit ConsoleView(ConsoleProgress progress) : progress_(progress) {}
  // The current session's error count as the progress shows it: the crawl
  // counts errors in its session statistics, which the view cannot see.
  void SetErrorCount(std::function<std::int32_t()> count) { errorCount_ = std::move(count); }

  void SetStatusText(const std::string& text) override;
  void SetSiteText(const std::string&) override {}
  void SetLeftText(const std::string& text) override;
  std::string LeftText() const { return left_; }
  void SetDoneText(const std::string& text) override;
  std::string DoneText() const { return done_; }
  void SetProgress(int) override {}
  void SetStatusPanel(int index, const std::string& text) override;
  // With many requests at once the progress line ends in ", N in flight"
  // from the first count above 0 to the session end.
  void SetInFlightCount(int count) override;
  int SavedPageCount() const override { return rows_; }
  void ClearSavedPages() override { rows_ = 0; }
  void InsertSavedPage(const SavedPageRow& row) override;
  void SetCommandEnabled(Command, bool) override {}
  // A line of its own where the progress goes (standard error when run
  // headless); nothing when the view shows nothing.
  void ShowNotice(const std::string& text) override;
  void SessionStarted() override;
  void SessionEnded() override;

  const std::string& StatusPanel(int index) const { return panels_[index & 3]; }

 private:
  std::string ProgressLine() const;
  void ShowPage();
  void Draw();
  void DrawLine(const std::string& line);
  void EndActivity();

  ConsoleProgress progress_;
  std::function<std::int32_t()> errorCount_;
  std::string status_, left_, done_;
  std::string panels_[4];
  int rows_ = 0;
  // The session being shown.
  bool inSession_ = false;
  bool pagePending_ = false;  // a page was done; its line waits for the Left label
  bool drawn_ = false;        // the terminal line shows something
  bool stale_ = false;        // the terminal line is behind the counts
  std::int64_t pages_ = 0;
  std::int64_t saved_ = 0;
  int inFlight_ = 0;
  bool showInFlight_ = false;
  std::chrono::steady_clock::time_point sessionStart_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  // Pages done at moments of the last few seconds, oldest first, for the
  // rate; the session's start is the first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
  // The operation outside a session being shown.
  std::string activity_;        // its last status text
  bool activityDrawn_ = false;  // the terminal line shows its status text
  bool activityStale_ = false;  // the terminal line is behind the status text
};

class ConsolePrompter : public Prompter {
 public:
  // The texts go to `out`, standard error unless a test passes its own.
  explicit ConsolePrompter(std::FILE* out = stderr) : out_(out) {}
  void ShowMessage(const std::string& text, MessageIcon icon) override;
  // Without a user a question is answered No, so that an unattended run never
  // empties a table by answering a question.
  bool Confirm(const std::string& text) override;
  std::string Input(const std::string& title, const std::string& prompt,
                    const std::string& initial) override;
  // Without a user no file is chosen and nothing is overwritten: Cancel.
  Answer AskYesNoCancel(const std::string& text) override;
  std::optional<std::string> AskOpenFile(const FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const FileQuestion& question) override;

 private:
  std::FILE* out_;
};

// Without a desktop nothing is opened; the request is written to `out`
// (standard error unless a test passes its own).
class ConsoleDesktop : public Desktop {
 public:
  explicit ConsoleDesktop(std::FILE* out = stderr) : out_(out) {}
  void OpenDocument(const std::string& path) override;
  void OpenUrl(const std::string& url) override;
  void ShowHelp(int context) override;

 private:
  std::FILE* out_;
};

}  // namespace quarvel
