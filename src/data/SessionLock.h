#pragma once

// One crawl session at a time on a set of tables. Two sessions on one que
// would take and fetch the same pages side by side; a second session is
// therefore refused while the first runs. Everything else stays open to
// other instances of the program: adding to the que, imports, exports and
// counts take the tables' own locks only, as before.
//
// The lock is an flock(2) lock on the folder of the que file, taken without
// waiting and held by the session for its whole length. The kernel drops it
// with the process, so a crashed session leaves nothing to clean up, and no
// file is made for it. It is independent of the locks on the table files
// themselves (the engine's flock locks, SQLite's fcntl locks): closing it
// never releases one of theirs. A folder that cannot be locked at all (a
// file system without flock) is crawled without the lock.

#include <filesystem>

namespace quarvel {

class SessionLock {
 public:
  // Takes the lock of `folder`; throws EngineError naming the folder when
  // another session holds it.
  explicit SessionLock(const std::filesystem::path& folder);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quarvel
