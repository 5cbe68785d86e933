#pragma once

// Ports for runs without a window: messages go to standard error and are
// answered with their default button, input boxes with Cancel; the view
// keeps its texts in memory (and can echo the status line).

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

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

class ConsoleView : public MainView {
 public:
  // With `echo`, every saved page and each change of the site label is
  // written to standard error.
  explicit ConsoleView(bool echo = false) : echo_(echo) {}
  void SetStatusText(const std::string& text) override { status_ = text; }
  void SetSiteText(const std::string& text) override;
  void SetLeftText(const std::string& text) override { left_ = text; }
  std::string LeftText() const { return left_; }
  void SetDoneText(const std::string& text) override { done_ = text; }
  std::string DoneText() const { return done_; }
  void SetProgress(int) override {}
  void SetStatusPanel(int index, const std::string& text) override;
  int SavedPageCount() const override { return rows_; }
  void ClearSavedPages() override { rows_ = 0; }
  void InsertSavedPage(const SavedPageRow& row) override;
  void SetCommandEnabled(Command, bool) override {}

  const std::string& StatusPanel(int index) const { return panels_[index & 3]; }

 private:
  bool echo_;
  std::string status_, left_, done_;
  std::string panels_[4];
  int rows_ = 0;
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
