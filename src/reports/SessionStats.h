#pragma once

// The counters of every crawl session started since the program was launched.
// They live in memory only: a new run starts with no sessions. Sessions are
// numbered from 1, and every accessor takes that 1-based number.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/Clock.h"
#include "ports/MainView.h"

namespace quarvel {

// Why a crawl session ended.
enum class SessionEnd {
  QueEmpty,        // no URL was left to take (also a session that found none)
  Stopped,         // the user pressed Stop
  PageLimit,       // the saved pages reached MaxPages
  StopFile,        // stop.txt appeared in the program's folder
  LostConnection,  // the connection to the network was lost
  Failed,          // a failure (a table that could not be written) ended it
};

// The reason in words, as the end-of-session note gives it.
const char* SessionEndText(SessionEnd end);

class SessionStats {
 public:
  // Number of sessions started in this run, which is also the number of the
  // current or last session; 0 before the first.
  std::int32_t SessionCount() const { return static_cast<std::int32_t>(sessions_.size()); }

  // The counters of session i (1 to SessionCount()). A number outside that
  // range reads as 0: there is no such session.
  TimeOfDay SessionStart(std::int32_t i) const;      // time of day it began
  TimeOfDay SessionStop(std::int32_t i) const;       // time of day it ended or was stopped
  std::int32_t UrlsIndexed(std::int32_t i) const;    // pages that passed the save rules
  std::int32_t UrlsAttempted(std::int32_t i) const;  // page cycles with a working connection
  std::int32_t SessionErrors(std::int32_t i) const;  // error count
  // Page cycles whose request for the page itself failed (an error answer,
  // no answer, or the time-out): robots.txt exclusions, NOINDEX and pages the
  // save rules refuse are not among them.
  std::int32_t RequestsFailed(std::int32_t i) const;
  // True when session i attempted pages and the request of every one of
  // them failed: the run reached nothing.
  bool EveryRequestFailed(std::int32_t i) const;
  // True when session i ended because the connection was lost (the local
  // address went, the proxy or every server could not be reached).
  bool ConnectionLost(std::int32_t i) const;
  // The error-log entries of session i by their text, in the order of the
  // texts; empty unless the session counted them (CountErrorKinds).
  const std::map<std::string, std::int32_t, std::less<>>& ErrorKinds(std::int32_t i) const;
  // True when session i counted its error-log entries by their text.
  bool CountsErrorKinds(std::int32_t i) const;

  // True from the start of a session until it ends or is stopped.
  bool CrawlInProgress() const { return crawlInProgress_; }
  void SetCrawlInProgress(bool on) { crawlInProgress_ = on; }

  // A session begins: the count goes up by one and the new session gets its
  // start time and an error count of 0. There is no limit on the number of
  // sessions in one run: a 101st session is recorded like the others and the
  // report lists it.
  void BeginSession(TimeOfDay now);

  // The changes below apply to the current session (number SessionCount());
  // before the first session there is none and they do nothing.

  // Stop was given, or the session's loop ended.
  void SetSessionStop(TimeOfDay now);
  // A page passed the save rules and was listed.
  void AddUrlIndexed();
  // A page cycle with a working connection ended.
  void AddUrlAttempted();
  // An error-log entry was written, or the request time-out fired.
  void AddSessionError();
  // Why the session ends. The first reason given stays (a Stop that ends the
  // cycle of a lost connection does not hide it), except that a failure
  // outweighs any other; a session given none ended because its que ran
  // empty.
  void SetSessionEnd(SessionEnd end);
  // The reason of the current or last session; QueEmpty before the first.
  SessionEnd LastSessionEnd() const;
  // The counts, time and reason of session i, with the note that says them.
  SessionSummary Summary(std::int32_t i) const;
  // The request for the page of this cycle failed.
  void AddRequestFailed();
  // The session ends on a lost connection.
  void SetConnectionLost();
  // The session counts its error-log entries by their text (pages judged by
  // their status code), which the simple report then lists.
  void CountErrorKinds();
  // An error-log entry with `text` was written: counted by its text when the
  // session counts them.
  void AddErrorKind(std::string_view text);

 private:
  struct Session {
    TimeOfDay start = 0;
    TimeOfDay stop = 0;
    std::int32_t indexed = 0;
    std::int32_t attempted = 0;
    std::int32_t errors = 0;
    std::int32_t failed = 0;
    bool lost = false;
    bool countKinds = false;
    std::map<std::string, std::int32_t, std::less<>> kinds;
    std::optional<SessionEnd> end;
  };
  const Session* Find(std::int32_t i) const;
  Session* Current();

  std::vector<Session> sessions_;
  bool crawlInProgress_ = false;
};

}  // namespace quarvel
