#pragma once

// The files a crawl session keeps in the program's folder besides the tables:
// the debug trail (debug.txt, the last five URLs taken), the found-links list
// (found.txt, kept with "/savefilesfound") and the stop file (stop.txt, made
// by the user or another program to end the session after its current page).

#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "base/FileWriter.h"

namespace quarvel {

class SessionFiles {
 public:
  explicit SessionFiles(std::filesystem::path folder);

  // --- debug.txt --------------------------------------------------------------
  // Puts `url` first in the trail, keeps the five newest and rewrites the
  // file in place, one URL and CR LF each; the file stays open between
  // writes. A failed write is ignored.
  void WriteDebugTrail(const std::string& url);
  // The last five URLs taken, newest first.
  const std::deque<std::string>& RecentUrls() const { return recentUrls_; }
  // Empties the trail and closes the file (start-up and shutdown).
  void ClearRecentUrls();

  // --- found.txt --------------------------------------------------------------
  // Replaces the list with the file's non-empty lines (a missing file gives
  // an empty list).
  void LoadFoundLinks();
  // The list, "page URL|link" in byte order; link extraction adds to it.
  std::set<std::string>& FoundLinks() { return foundLinks_; }
  const std::set<std::string>& FoundLinks() const { return foundLinks_; }
  // Replaces the file with the whole list, one line and CR LF each, always
  // through a new file renamed over it; `sync` says whether it is flushed to
  // the disk first. A failed write is skipped (false); the next one writes
  // the whole list again.
  bool WriteFoundLinks(FileSync sync = FileSync::Flush) const;
  void ClearFoundLinks() { foundLinks_.clear(); }

  // --- stop.txt ---------------------------------------------------------------
  // True when "stop.txt", in any case of letters, is in the folder.
  bool StopFilePresent();
  // The folder is watched for a stop file being made (inotify) unless this is
  // turned off; without a watch the folder's modification time decides when
  // it is read again.
  void SetFolderWatch(bool on) {
    watchFailed_ = !on;
    absentValid_ = false;
  }

  SessionFiles(const SessionFiles&) = delete;
  SessionFiles& operator=(const SessionFiles&) = delete;
  ~SessionFiles();

 private:
  // Watches the folder for a stop file being made (inotify); false when the
  // system offers no watch, and the folder's time is used instead.
  bool WatchFolder();
  // Reads the pending events; true when one of them may have made a stop file.
  bool StopFileEvent();
  bool StopFileByFolderTime();

  std::filesystem::path folder_;
  std::deque<std::string> recentUrls_;
  std::optional<InPlaceFile> debugTrail_;
  std::set<std::string> foundLinks_;
  // The folder's modification time when the stop file was last found absent;
  // valid only while that answer may be reused (see StopFilePresent).
  timespec absentFolderTime_{};
  bool absentValid_ = false;
  // The folder's watch: -1 until made; a failed watch is not tried again.
  int watchFd_ = -1;
  bool watchFailed_ = false;
};

}  // namespace quarvel
