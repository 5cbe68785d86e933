#include "reports/SessionStats.h"

#include <limits>

namespace quarvel {

namespace {

// The counters are 32-bit; they stop at the largest value instead of wrapping.
void Increment(std::int32_t& counter) {
  if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

}  // namespace

const SessionStats::Session* SessionStats::Find(std::int32_t i) const {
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
  return s != nullptr && s->attempted > 0 && s->failed >= s->attempted;
}

bool SessionStats::ConnectionLost(std::int32_t i) const {
  const Session* s = Find(i);
  return s != nullptr && s->lost;
}

void SessionStats::SetConnectionLost() {
  if (Session* s = Current()) s->lost = true;
}

void SessionStats::BeginSession(TimeOfDay now) {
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

void SessionStats::AddRequestFailed() {
  if (Session* s = Current()) Increment(s->failed);
}

}  // namespace quarvel
