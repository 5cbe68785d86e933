#include "crawl/SessionFiles.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <system_error>
#include <utility>

#include "base/FileWriter.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"

namespace quarvel {

namespace {

constexpr std::size_t kTrailLength = 5;

}  // namespace

SessionFiles::SessionFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

SessionFiles::~SessionFiles() {
  if (watchFd_ >= 0) ::close(watchFd_);
}

void SessionFiles::ClearRecentUrls() {
  recentUrls_.clear();
  debugTrail_.reset();
}

void SessionFiles::WriteDebugTrail(const std::string& url) {
  recentUrls_.push_front(url);
  if (recentUrls_.size() > kTrailLength) recentUrls_.pop_back();
  std::string bytes;
  for (const std::string& line : recentUrls_) bytes += line + "\r\n";
  try {
    if (!debugTrail_) debugTrail_.emplace(ResolveInFolder(folder_, "debug.txt"));
    debugTrail_->Write(bytes);
  } catch (const std::exception&) {
    // The trail is a help for debugging; a failed write costs nothing else.
  }
}

void SessionFiles::LoadFoundLinks() {
  foundLinks_.clear();
  std::ifstream in(ResolveInFolder(folder_, "found.txt"), std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) foundLinks_.insert(line);
  }
}

bool SessionFiles::WriteFoundLinks(FileSync sync) const {
  std::string bytes;
  for (const std::string& line : foundLinks_) bytes += line + "\r\n";
  try {
    ReplaceFileContents(ResolveInFolder(folder_, "found.txt"), bytes, sync);
    return true;
  } catch (const std::exception&) {
    // A found-links file that cannot be written is skipped this time.
    return false;
  }
}

bool SessionFiles::StopFilePresent() {
  // Looking for the file means reading the folder (the name is matched
  // without regard to case), on every page cycle. An answer of "absent" is
  // therefore kept until something may have made the file: with a watch on
  // the folder, until it reports a stop file being made; without one, while
  // the folder's modification time stays the same.
  if (!watchFailed_ && (watchFd_ >= 0 || WatchFolder())) {
    if (StopFileEvent()) absentValid_ = false;
    if (absentValid_) return false;
    // The watch was made before this read, so a file made after it shows as
    // an event at the next call.
    std::error_code ec;
    const bool present = std::filesystem::exists(ResolveInFolder(folder_, "stop.txt"), ec);
    absentValid_ = !present;
    return present;
  }
  return StopFileByFolderTime();
}

bool SessionFiles::WatchFolder() {
  watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ >= 0 &&
      ::inotify_add_watch(watchFd_, folder_.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
    absentValid_ = false;
    return true;
  }
  if (watchFd_ >= 0) ::close(watchFd_);
  watchFd_ = -1;
  watchFailed_ = true;
  absentValid_ = false;
  return false;
}

bool SessionFiles::StopFileEvent() {
  bool relevant = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watchFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EAGAIN: nothing more pending
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        // Events were lost, or the folder itself went: look again, and fall
        // back to the folder's time when the watch is gone.
        relevant = true;
        if ((event->mask & IN_Q_OVERFLOW) == 0) {
          ::close(watchFd_);
          watchFd_ = -1;
          watchFailed_ = true;
          return true;
        }
      } else if (event->len > 0 && text::LowerAZ(event->name) == "stop.txt") {
        relevant = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return relevant;
}

bool SessionFiles::StopFileByFolderTime() {
  // An answer of "absent" is kept while the folder's modification time stays
  // the same, since making a file there changes it; it is kept only when that
  // time lies a second or more before the read that found nothing, because a
  // file made within the same clock tick as that read could leave the time as
  // it was. The times are the file system's, so they are compared with the
  // system's real-time clock.
  struct stat info {};
  const bool statted = ::stat(folder_.c_str(), &info) == 0;
  if (statted && absentValid_ && absentFolderTime_.tv_sec == info.st_mtim.tv_sec &&
      absentFolderTime_.tv_nsec == info.st_mtim.tv_nsec) {
    return false;
  }
  timespec readAt{};
  clock_gettime(CLOCK_REALTIME, &readAt);
  std::error_code ec;
  const bool present = std::filesystem::exists(ResolveInFolder(folder_, "stop.txt"), ec);
  absentFolderTime_ = info.st_mtim;
  absentValid_ = statted && !present && info.st_mtim.tv_sec + 1 < readAt.tv_sec;
  return present;
}

}  // namespace quarvel
