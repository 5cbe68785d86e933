#include "ports/ConsolePorts.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quarvel {

TimeOfDay SystemClock::Now() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // 01:02:03.500 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500. The value drops back to 0
  // at midnight, so intervals need Monotonic().
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + now.tv_usec / 1000;
}

int SystemClock::CurrentYear() const {
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string SystemClock::ShortDate() const {
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns 0 when the text does not fit, and the buffer is then unspecified, so it must
  // not be read.
  return strftime(text, sizeof text, "%x", &local) ? text : "";
}

std::string SystemClock::LongTime(TimeOfDay time) const {
  std::tm local{};
  const long long seconds = time / 1000;
  // The remainder wraps a full day: 86400000 ms shows as hour 0, not 24.
  local.tm_hour = static_cast<int>(seconds / 3600 % 24);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);
  char text[64];
  return strftime(text, sizeof text, "%X", &local) ? text : "";
}

std::chrono::steady_clock::time_point SystemClock::Monotonic() const {
  return std::chrono::steady_clock::now();
}

namespace {

// Redraws of the terminal line are at least this far apart.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The rate is measured over this much of the latest time, and shown once at
// least kRateLeast of it has passed.
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr auto kRateLeast = std::chrono::seconds(1);

// A count as the labels show it ("1,234") in plain digits, like the counts
// the view keeps itself.
std::string PlainCount(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  return digits.empty() ? "0" : digits;
}

// M:SS, or H:MM:SS from an hour on.
std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
  const long long total =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

void ConsoleView::SetStatusText(const std::string& text) {
  status_ = text;
  if (inSession_ || progress_.out == nullptr || !progress_.terminal) return;
  if (text == "Idle") {
    EndActivity();
    return;
  }
  activity_ = text;
  activityStale_ = true;
  // With texts at 0, 40 and 120 ms, the first and third are drawn and the second only marks the
  // line stale; EndActivity draws a last text held back this way.
  if (!activityDrawn_ || progress_.clock->Monotonic() - lastDraw_ >= kRedrawInterval) {
    DrawLine(activity_);
    activityDrawn_ = true;
    activityStale_ = false;
  }
}

void ConsoleView::EndActivity() {
  if (!activityDrawn_) return;
  // The last status text, then the line's end, so that what follows on the
  // terminal starts a line of its own.
  if (activityStale_) DrawLine(activity_);
  std::fputc('\n', progress_.out);
  std::fflush(progress_.out);
  activityDrawn_ = false;
  activityStale_ = false;
}

void ConsoleView::SetLeftText(const std::string& text) {
  left_ = text;
  if (pagePending_) ShowPage();
}

void ConsoleView::SetDoneText(const std::string& text) {
  if (pagePending_) ShowPage();
  done_ = text;
  if (!inSession_) return;
  ++pages_;
  pagePending_ = true;
  const auto now = progress_.clock->Monotonic();
  samples_.emplace_back(now, pages_);
  // One sample at or before the window's start stays, so the rate spans the
  // whole window.
  while (samples_.size() > 2 && samples_[1].first <= now - kRateWindow) samples_.pop_front();
}

void ConsoleView::SetStatusPanel(int index, const std::string& text) {
  // The mask keeps the index inside the four panels: 5 lands on panel 1.
  panels_[index & 3] = text;
}

void ConsoleView::InsertSavedPage(const SavedPageRow&) {
  ++rows_;
  if (inSession_) ++saved_;
}

void ConsoleView::ShowNotice(const std::string& text) {
  if (progress_.out == nullptr) return;
  EndActivity();
  std::fprintf(progress_.out, "harvik: %s\n", text.c_str());
  std::fflush(progress_.out);
}

void ConsoleView::SessionStarted() {
  if (progress_.out == nullptr || inSession_) return;
  EndActivity();
  inSession_ = true;
  pages_ = 0;
  saved_ = 0;
  inFlight_ = 0;
  showInFlight_ = false;
  drawn_ = false;
  stale_ = false;
  sessionStart_ = progress_.clock->Monotonic();
  samples_.clear();
  samples_.emplace_back(sessionStart_, 0);
}

void ConsoleView::SessionEnded() {
  if (!inSession_) return;
  if (pagePending_) ShowPage();
  if (progress_.terminal && drawn_) {
    if (stale_) Draw();
    std::fputc('\n', progress_.out);
    std::fflush(progress_.out);
  }
  inSession_ = false;
}

std::string ConsoleView::ProgressLine() const {
  const auto now = progress_.clock->Monotonic();
  std::string rate = "--";
  if (!samples_.empty() && now - samples_.front().first >= kRateLeast) {
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(pages_ - samples_.front().second) / seconds);
    rate = text;
  }
  std::string line = "done " + PlainCount(done_) + ", left " + PlainCount(left_) + ", saved " +
                     std::to_string(saved_) + ", errors " +
                     std::to_string(errorCount_ ? errorCount_() : 0) + ", elapsed " +
                     ElapsedText(now - sessionStart_) + ", " + rate + " pages/s";
  if (showInFlight_) line += ", " + std::to_string(inFlight_) + " in flight";
  return line;
}

void ConsoleView::SetInFlightCount(int count) {
  inFlight_ = count;
  // The flag stays set when the count returns to 0, so the line keeps its "0 in flight" ending.
  if (count > 0 && inSession_) showInFlight_ = true;
}

// Needs no null check on the stream: a page is pending only within a session, and none starts
// without one.
void ConsoleView::ShowPage() {
  pagePending_ = false;
  if (!progress_.terminal) {
    std::fprintf(progress_.out, "%s\n", ProgressLine().c_str());
    std::fflush(progress_.out);
    return;
  }
  stale_ = true;
  if (!drawn_ || progress_.clock->Monotonic() - lastDraw_ >= kRedrawInterval) Draw();
}

void ConsoleView::Draw() {
  DrawLine(ProgressLine());
  drawn_ = true;
  stale_ = false;
}

void ConsoleView::DrawLine(const std::string& line) {
  // Back to the start of the line, the new text, the rest of the old one
  // erased.
  std::fprintf(progress_.out, "\r%s\033[K", line.c_str());
  // The line has no newline yet, so a buffered stream could hold it back without this flush.
  std::fflush(progress_.out);
  lastDraw_ = progress_.clock->Monotonic();
}

void ConsolePrompter::ShowMessage(const std::string& text, MessageIcon) {
  std::fprintf(out_, "%s\n", text.c_str());
}

bool ConsolePrompter::Confirm(const std::string& text) {
  std::fprintf(out_, "%s [No]\n", text.c_str());
  return false;
}

std::string ConsolePrompter::Input(const std::string& title, const std::string& prompt,
                                   const std::string& initial) {
  std::fprintf(out_, "%s: %s [Cancel]\n", title.c_str(), prompt.c_str());
  // The same result as Cancel in an input box: the caller gets its own text back.
  return initial;
}

Answer ConsolePrompter::AskYesNoCancel(const std::string& text) {
  std::fprintf(out_, "%s [Cancel]\n", text.c_str());
  return Answer::Cancel;
}

std::optional<std::string> ConsolePrompter::AskOpenFile(const FileQuestion& question) {
  std::fprintf(out_, "%s: open a file [Cancel]\n", question.title.c_str());
  return std::nullopt;
}

std::optional<std::string> ConsolePrompter::AskSaveFile(const FileQuestion& question) {
  std::fprintf(out_, "%s: save a file [Cancel]\n", question.title.c_str());
  return std::nullopt;
}

void ConsoleDesktop::OpenDocument(const std::string& path) {
  std::fprintf(out_, "open: %s\n", path.c_str());
}

void ConsoleDesktop::OpenUrl(const std::string& url) {
  std::fprintf(out_, "open: %s\n", url.c_str());
}

void ConsoleDesktop::ShowHelp(int context) {
  std::fprintf(out_, "help: %d\n", context);
}

}  // namespace quarvel
