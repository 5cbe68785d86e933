#include "reports/SessionStats.h"

#include <limits>
#include <string>

#include "base/TextSearch.h"

namespace quarvel {

namespace {

// The counters are 32-bit; they stop at the largest value instead of wrapping.
void Increment(std::int32_t& counter) {
  if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

constexpr TimeOfDay kDayMillis = 24LL * 60 * 60 * 1000;

std::string Pages(std::int32_t count) {
  return FormatCount(count) + (count == 1 ? " page" : " pages");
}

std::string Errors(std::int32_t count) {
  return FormatCount(count) + (count == 1 ? " error" : " errors");
}

// "0.4 s", "12.9 s", "3 min 05 s".
std::string Duration(TimeOfDay millis) {
  if (millis < 60'000) {
    const long long tenths = (millis + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  }
  const long long seconds = (millis + 500) / 1000;
  const long long rest = seconds % 60;
  return std::to_string(seconds / 60) + " min " + (rest < 10 ? "0" : "") + std::to_string(rest) +
         " s";
}

}  // namespace

const char* SessionEndText(SessionEnd end) {
  switch (end) {
    case SessionEnd::QueEmpty:
      return "the que is empty";
    case SessionEnd::Stopped:
      return "stopped by the user";
    case SessionEnd::PageLimit:
      return "the page limit was reached";
    case SessionEnd::StopFile:
      return "stop.txt was found";
    case SessionEnd::LostConnection:
      return "the connection was lost";
    case SessionEnd::Failed:
      return "ended by an error";
  }
  return "";
}

const SessionStats::Session* SessionStats::Find(std::int32_t i) const {
  // Checked before the cast, which would turn a negative number into a huge index. With 3
  // sessions, 3 reads index 2, while 0 and 4 give null.
  if (i < 1 || i > SessionCount()) return nullptr;
  return &sessions_[static_cast<size_t>(i) - 1];
}

SessionStats::Session* SessionStats::Current() {
  return sessions_.empty() ? nullptr : &sessions_.back();
}

TimeOfDay SessionStats::SessionStart(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->start : 0;
}

TimeOfDay SessionStats::SessionStop(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->stop : 0;
}

std::int32_t SessionStats::UrlsIndexed(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->indexed : 0;
}

std::int32_t SessionStats::UrlsAttempted(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->attempted : 0;
}

std::int32_t SessionStats::SessionErrors(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->errors : 0;
}

std::int32_t SessionStats::RequestsFailed(std::int32_t i) const {
  const Session* s = Find(i);
  return s ? s->failed : 0;
}

bool SessionStats::EveryRequestFailed(std::int32_t i) const {
  const Session* s = Find(i);
  // Without the test for attempts, a session with 0 of 0 failed would count as a total failure.
  return s != nullptr && s->attempted > 0 && s->failed >= s->attempted;
}

bool SessionStats::ConnectionLost(std::int32_t i) const {
  const Session* s = Find(i);
  return s != nullptr && s->lost;
}

void SessionStats::SetConnectionLost() {
  if (Session* s = Current()) s->lost = true;
  SetSessionEnd(SessionEnd::LostConnection);
}

void SessionStats::BeginSession(TimeOfDay now) {
  // SessionCount() must fit 32 bits. At the limit no record is added, and later changes go to the
  // last session.
  if (sessions_.size() >= static_cast<size_t>(std::numeric_limits<std::int32_t>::max())) return;
  Session s;
  s.start = now;
  sessions_.push_back(s);
}

void SessionStats::SetSessionStop(TimeOfDay now) {
  if (Session* s = Current()) s->stop = now;
}

void SessionStats::AddUrlIndexed() {
  if (Session* s = Current()) Increment(s->indexed);
}

void SessionStats::AddUrlAttempted() {
  if (Session* s = Current()) Increment(s->attempted);
}

void SessionStats::AddSessionError() {
  if (Session* s = Current()) Increment(s->errors);
}

void SessionStats::SetSessionEnd(SessionEnd end) {
  Session* s = Current();
  if (s == nullptr) return;
  if (!s->end || end == SessionEnd::Failed) s->end = end;
}

SessionEnd SessionStats::LastSessionEnd() const {
  const Session* s = Find(SessionCount());
  return s != nullptr && s->end ? *s->end : SessionEnd::QueEmpty;
}

SessionSummary SessionStats::Summary(std::int32_t i) const {
  SessionSummary summary;
  const Session* s = Find(i);
  if (s == nullptr) return summary;
  summary.done = s->attempted;
  summary.saved = s->indexed;
  summary.errors = s->errors;
  // Times of day: a session across midnight ends "before" it began.
  summary.milliseconds = s->stop >= s->start ? s->stop - s->start : s->stop + kDayMillis - s->start;
  summary.reason = SessionEndText(s->end.value_or(SessionEnd::QueEmpty));
  summary.text = "Session " + std::to_string(i) + " ended: " + summary.reason + ". " +
                 Pages(summary.done) + " done, " + FormatCount(summary.saved) + " saved, " +
                 Errors(summary.errors) + ", in " + Duration(summary.milliseconds) + ".";
  return summary;
}

const std::map<std::string, std::int32_t, std::less<>>& SessionStats::ErrorKinds(
    std::int32_t i) const {
  static const std::map<std::string, std::int32_t, std::less<>> none;
  const Session* s = Find(i);
  return s ? s->kinds : none;
}

bool SessionStats::CountsErrorKinds(std::int32_t i) const {
  const Session* s = Find(i);
  return s != nullptr && s->countKinds;
}

void SessionStats::CountErrorKinds() {
  if (Session* s = Current()) s->countKinds = true;
}

void SessionStats::AddErrorKind(std::string_view text) {
  Session* s = Current();
  if (s == nullptr || !s->countKinds) return;
  auto it = s->kinds.find(text);
  if (it == s->kinds.end()) it = s->kinds.emplace(std::string(text), 0).first;
  Increment(it->second);
}

void SessionStats::AddRequestFailed() {
  if (Session* s = Current()) Increment(s->failed);
}

}  // namespace quarvel
