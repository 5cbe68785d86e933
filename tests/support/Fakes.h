#pragma once

// Recording fakes of the ports: they remember every call so that tests can
// check what an operation showed, asked and opened, and they let a test act
// in the middle of an operation through the pump hook.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ports/Clock.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"

namespace quarvel::testing {

class FakePump : public EventPump {
 public:
  void Pump() override {
    // Counted before the hook runs, so the first pump passes 1 and a hook that pumps again sees
    // the next number.
    ++count;
    if (onPump) onPump(count);
  }
  int count = 0;
  // Runs on every pump with the pump's running number.
  std::function<void(int)> onPump;
};

class FakeView : public MainView {
 public:
  void SetStatusText(const std::string& text) override {
    status = text;
    statusHistory.push_back(text);
  }
  void SetSiteText(const std::string& text) override { site = text; }
  void SetLeftText(const std::string& text) override { left = text; }
  std::string LeftText() const { return left; }
  void SetDoneText(const std::string& text) override { done = text; }
  std::string DoneText() const { return done; }
  void SetProgress(int percent) override { progress = percent; }
  void SetStatusPanel(int index, const std::string& text) override { panels[index] = text; }
  int SavedPageCount() const override { return static_cast<int>(rows.size()); }
  void ClearSavedPages() override { rows.clear(); }
  void InsertSavedPage(const SavedPageRow& row) override { rows.insert(rows.begin(), row); }
  void SetCommandEnabled(Command command, bool on) override { enabled[command] = on; }
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  void SessionStarted() override { ++sessionsStarted; }
  void SessionEnded() override { ++sessionsEnded; }
  void ShowSessionSummary(const SessionSummary& summary) override { summaries.push_back(summary); }

  // A command that was never switched counts as enabled; only a look into the map tells it from
  // one switched on.
  bool IsEnabled(Command command) const {
    auto it = enabled.find(command);
    return it == enabled.end() ? true : it->second;
  }

  std::string status, site, left, done;
  std::vector<std::string> statusHistory;
  std::vector<std::string> notices;
  int progress = 0;
  std::string panels[3];
  std::vector<SavedPageRow> rows;
  std::map<Command, bool> enabled;
  int sessionsStarted = 0, sessionsEnded = 0;
  std::vector<SessionSummary> summaries;
};

class FakePrompter : public Prompter {
 public:
  struct Message {
    std::string text;
    MessageIcon icon;
  };
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    messages.push_back({text, icon});
  }
  bool Confirm(const std::string& text) override {
    questions.push_back(text);
    // Once the queue is used up the reply is defaultAnswer, so a test that queues one false
    // refuses the first question and accepts the later ones.
    if (answers.empty()) return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::string Input(const std::string& title, const std::string& prompt,
                    const std::string& initial) override {
    inputs.push_back(title + "|" + prompt + "|" + initial);
    if (typed.empty()) return initial;  // Cancel
    std::string t = typed.front();
    typed.pop_front();
    return t;
  }

  Answer AskYesNoCancel(const std::string& text) override {
    questions.push_back(text);
    // This question has its own queue but shares the questions list with Confirm, so the list
    // keeps the order in which both kinds were asked. An empty queue means Yes here, whatever
    // defaultAnswer says.
    if (threeWayAnswers.empty()) return Answer::Yes;
    const Answer a = threeWayAnswers.front();
    threeWayAnswers.pop_front();
    return a;
  }
  // A file question records its title and filter ("title|filter") and takes
  // the next of `files`; none left, or an empty one: Cancel.
  std::optional<std::string> AskOpenFile(const FileQuestion& question) override {
    return AskFile("open:", question);
  }
  std::optional<std::string> AskSaveFile(const FileQuestion& question) override {
    return AskFile("save:", question);
  }

  std::vector<Message> messages;
  std::vector<std::string> questions;
  std::vector<std::string> inputs;
  std::deque<bool> answers;
  bool defaultAnswer = true;
  std::deque<std::string> typed;
  std::deque<Answer> threeWayAnswers;
  std::vector<std::string> fileQuestions;
  std::deque<std::string> files;

 private:
  // Open and save questions draw from one queue in the order asked. An empty entry is used up
  // before it reports Cancel, so "" followed by "a.txt" cancels the first question and answers the
  // second.
  std::optional<std::string> AskFile(const char* kind, const FileQuestion& question) {
    fileQuestions.push_back(kind + question.title + "|" + question.filter);
    if (files.empty()) return std::nullopt;
    std::string file = files.front();
    files.pop_front();
    if (file.empty()) return std::nullopt;
    return file;
  }
};

class FakeDesktop : public Desktop {
 public:
  void OpenDocument(const std::string& path) override { documents.push_back(path); }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void ShowHelp(int context) override { help.push_back(context); }
  std::vector<std::string> documents, urls;
  std::vector<int> help;
};

class FakeClock : public Clock {
 public:
  TimeOfDay Now() const override { return now; }
  int CurrentYear() const override { return year; }
  std::string ShortDate() const override { return shortDate; }
  // The time is in milliseconds since midnight: 3661000 gives 3661 seconds and so 01:01:01. The
  // hour wraps at 24, so 86400000 reads 00:00:00.
  std::string LongTime(TimeOfDay t) const override {
    const long long s = t / 1000;
    char buf[32];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600 % 24, s / 60 % 60, s % 60);
    return buf;
  }
  std::chrono::steady_clock::time_point Monotonic() const override { return monotonic; }
  // Moves the monotonic clock on; it stands still otherwise.
  void Advance(std::chrono::steady_clock::duration by) { monotonic += by; }
  // Noon, 43200000 milliseconds after midnight. Setting it leaves the monotonic clock where it is.
  TimeOfDay now = 12 * 3600 * 1000LL;
  std::chrono::steady_clock::time_point monotonic{};
  int year = 2026;
  // A fixed text that is not derived from year; a test that needs the two to agree sets both.
  std::string shortDate = "20/12/2026";
};

}  // namespace quarvel::testing
