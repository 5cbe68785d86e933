#pragma once

// The error log: one entry per failed page, written at the same moment to
// "error.html" (an HTML fragment for the browser) and "error.txt" (one
// comma-separated line per entry). Both lie in the folder the caller gives
// (the program's folder) and grow across sessions and runs until the user
// clears them.

#include <filesystem>
#include <string>
#include <string_view>

#include "ports/Clock.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "reports/SessionStats.h"

namespace quarvel {

inline constexpr const char* kErrorHtmlFile = "error.html";
inline constexpr const char* kErrorTextFile = "error.txt";

class ErrorLog {
 public:
  // `folder` holds the two files; empty means the process's current
  // directory, wherever it is at the moment of each write.
  ErrorLog(SessionStats& stats, const Clock& clock, EventPump& pump,
           std::filesystem::path folder = {});

  // Appends one entry with `errorText` (one of the crawl's error texts) and
  // `url` to both files, lets the window process its messages once, counts
  // one error for the current session (and its text, when the session counts
  // them by kind) and sets ErrorLoggedForPage. Does
  // nothing while ErrorLoggedForPage is set. A failure costs the entry and is
  // swallowed; the error is then not counted and the flag stays clear, so a
  // later call in the same page cycle tries again.
  void WriteErrorLog(std::string_view errorText, std::string_view url) noexcept;

  // Set by WriteErrorLog after a complete entry; the crawl clears it at the
  // top of every page cycle, before it takes the next URL from the que.
  bool ErrorLoggedForPage = false;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  SessionStats& stats_;
  const Clock& clock_;
  EventPump& pump_;
  std::filesystem::path folder_;
};

// The entries exactly as they go into the files, CR LF included. In the HTML
// entry the URL (link target and link text) and the error text are escaped
// for HTML; the text entry holds them verbatim.
std::string ErrorHtmlEntry(std::string_view date, std::string_view time, std::string_view url,
                           std::string_view errorText);
std::string ErrorTextEntry(std::string_view date, std::string_view time, std::string_view url,
                           std::string_view errorText);

// "Show Error Log" (Reports menu, F3): opens error.html with the user's
// program for HTML files, without looking at the outcome, then lets the
// window process its messages once.
void ShowErrorLog(Desktop& desktop, EventPump& pump, const std::filesystem::path& folder = {});

// "Clear Error Log" (Reports menu): without asking, makes error.html and then
// error.txt empty files, then lets the window process its messages once. The
// session error counters stay as they are. A file that cannot be created
// throws std::system_error, which reaches the application's error box; the
// files after it are left untouched.
void ClearErrorLog(EventPump& pump, const std::filesystem::path& folder = {});

}  // namespace quarvel
