#include "crawl/SessionFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>
#include <utility>

#include "base/FileWriter.h"
#include "base/ProgramFolder.h"

namespace quarvel {

namespace {

constexpr std::size_t kTrailLength = 5;

}  // namespace

SessionFiles::SessionFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

void SessionFiles::WriteDebugTrail(const std::string& url) {
  recentUrls_.push_front(url);
  if (recentUrls_.size() > kTrailLength) recentUrls_.pop_back();
  std::string bytes;
  for (const std::string& line : recentUrls_) bytes += line + "\r\n";
  try {
    OverwriteFileInPlace(ResolveInFolder(folder_, "debug.txt"), bytes);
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

void SessionFiles::WriteFoundLinks() const {
  std::string bytes;
  for (const std::string& line : foundLinks_) bytes += line + "\r\n";
  try {
    ReplaceFileContents(ResolveInFolder(folder_, "found.txt"), bytes);
  } catch (const std::exception&) {
    // A found-links file that cannot be written is skipped this cycle.
  }
}

bool SessionFiles::StopFilePresent() {
  // Looking for the file on every page cycle means reading the folder (the
  // name is matched without regard to case). An answer of "absent" is kept
  // while the folder's modification time stays the same, since making a file
  // there changes it; it is kept only when that time lies a second or more
  // before the read that found nothing, because a file made within the same
  // clock tick as that read could leave the time as it was. The times are the
  // file system's, so they are compared with the system's real-time clock.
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
