#include "ports/ConsolePorts.h"

#include <sys/time.h>
#include <ctime>

namespace quarvel {

TimeOfDay SystemClock::Now() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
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
  return strftime(text, sizeof text, "%x", &local) ? text : "";
}

std::string SystemClock::LongTime(TimeOfDay time) const {
  std::tm local{};
  const long long seconds = time / 1000;
  local.tm_hour = static_cast<int>(seconds / 3600 % 24);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);
  char text[64];
  return strftime(text, sizeof text, "%X", &local) ? text : "";
}

std::chrono::steady_clock::time_point SystemClock::Monotonic() const {
  return std::chrono::steady_clock::now();
}

void ConsoleView::SetSiteText(const std::string& text) {
  if (echo_ && text != "None") std::fprintf(stderr, "page: %s\n", text.c_str());
}

void ConsoleView::SetStatusPanel(int index, const std::string& text) {
  panels_[index & 3] = text;
}

void ConsoleView::InsertSavedPage(const SavedPageRow& row) {
  ++rows_;
  if (echo_) std::fprintf(stderr, "saved: %s\n", row.url.c_str());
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
  return initial;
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
