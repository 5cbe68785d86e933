// The busy retries, the advisory locks between instances of the program, the
// marks of the table files found damaged in this run, and the repair of a
// table file under the exclusive lock.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "data/TableEngine.h"
#include "data/TableEngineInternal.h"
#include "data/TableRepair.h"

namespace quarvel {

namespace engine {

int BusyHandler(void* retry, int count) {
  const auto* r = static_cast<const BusyRetry*>(retry);
  if (count >= r->retries) return 0;
  std::this_thread::sleep_for(r->interval);
  return 1;
}

}  // namespace engine

// ---------------------------------------------------------------------------
// Advisory locks between instances of the program.
//
// One descriptor per table file per process carries the flock(2) lock, shared
// by every Table of this process that has the file open. Closing a descriptor
// drops all of this process's POSIX (fcntl) locks on the file, which SQLite
// uses, so the descriptor is closed only when the last Table of the process
// has closed the file, after its SQLite connection is gone.

struct FileLock {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  int sharedUsers = 0;
  bool exclusiveUser = false;
};

namespace {

std::mutex gLockMutex;
std::vector<std::unique_ptr<FileLock>> gLocks;

// Takes the flock, retrying a busy lock. False when it stays held.
bool FlockWithRetry(int fd, int operation, const BusyRetry& retry) {
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= retry.retries) return false;
    std::this_thread::sleep_for(retry.interval);
  }
}

}  // namespace

namespace engine {

const char* kHeld = "the file is in use by another program";

}  // namespace engine

namespace {

// What a file that is not a regular one is, for the message that refuses it.
const char* KindOfEntry(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

namespace engine {

FileLock* AcquireLock(const std::filesystem::path& file, bool exclusive, const BusyRetry& retry) {
  // The kind of file is checked before it is opened: opening a FIFO for
  // reading waits for a writer that never comes. O_NONBLOCK covers a file
  // swapped for one between the two calls.
  struct stat before {};
  if (::stat(file.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    throw EngineError(FileText(file) + ": cannot open: it is " + KindOfEntry(before.st_mode) +
                      ", not a table file");
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) {
      throw EngineError(FileText(file) +
                        ": cannot open: the file is missing (empty tables are made with "
                        "harvik-tables create DIR)");
    }
    throw EngineError(FileText(file) + ": cannot open: " + std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EngineError(FileText(file) + ": cannot open: it is " + KindOfEntry(st.st_mode) +
                      ", not a table file");
  }
  std::lock_guard<std::mutex> guard(gLockMutex);
  for (auto& lock : gLocks) {
    if (lock->dev == st.st_dev && lock->ino == st.st_ino) {
      ::close(fd);
      if (exclusive || lock->exclusiveUser) {
        throw EngineError(FileText(file) + ": cannot open: " + kHeld);
      }
      ++lock->sharedUsers;
      return lock.get();
    }
  }
  if (!FlockWithRetry(fd, exclusive ? LOCK_EX : LOCK_SH, retry)) {
    ::close(fd);
    throw EngineError(FileText(file) + ": cannot open: " + kHeld);
  }
  auto lock = std::make_unique<FileLock>();
  lock->fd = fd;
  lock->dev = st.st_dev;
  lock->ino = st.st_ino;
  if (exclusive) {
    lock->exclusiveUser = true;
  } else {
    lock->sharedUsers = 1;
  }
  gLocks.push_back(std::move(lock));
  return gLocks.back().get();
}

void ReleaseLock(FileLock* lock, bool exclusive) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  if (exclusive) {
    lock->exclusiveUser = false;
  } else {
    --lock->sharedUsers;
  }
  if (lock->exclusiveUser || lock->sharedUsers > 0) return;
  ::close(lock->fd);
  for (auto it = gLocks.begin(); it != gLocks.end(); ++it) {
    if (it->get() == lock) {
      gLocks.erase(it);
      break;
    }
  }
}

// Turns this process's only shared hold into an exclusive one. Linux drops
// the shared lock before it tries the exclusive one, so a failed attempt takes
// the shared lock back.
bool UpgradeLock(FileLock* lock, const BusyRetry& retry) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  if (lock->exclusiveUser || lock->sharedUsers != 1) return false;
  if (!FlockWithRetry(lock->fd, LOCK_EX, retry)) {
    ::flock(lock->fd, LOCK_SH | LOCK_NB);
    return false;
  }
  lock->sharedUsers = 0;
  lock->exclusiveUser = true;
  return true;
}

}  // namespace engine

namespace {

// The table files found damaged in this run. A damaged file is written no
// more until it is repaired: a write into a broken b-tree can spread the damage
// over pages that are still whole.
std::mutex gDamagedMutex;
std::set<std::string> gDamaged;

std::string DamageKey(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return (ec ? file : absolute).lexically_normal().string();
}

}  // namespace

namespace engine {

void MarkDamaged(const std::filesystem::path& file) {
  const std::lock_guard<std::mutex> guard(gDamagedMutex);
  gDamaged.insert(DamageKey(file));
}

bool IsDamaged(const std::filesystem::path& file) {
  const std::lock_guard<std::mutex> guard(gDamagedMutex);
  return gDamaged.contains(DamageKey(file));
}

const char* kDamaged = "the table file is damaged; repair it with Database > Repair";

void DowngradeLock(FileLock* lock) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  ::flock(lock->fd, LOCK_SH);
  lock->exclusiveUser = false;
  lock->sharedUsers = 1;
}

}  // namespace engine

void Table::SetOnRepairProgress(std::function<void(std::uint16_t)> handler) {
  onRepairProgress_ = std::move(handler);
}

RepairResult Table::RepairTable() {
  if (Active()) Fail("cannot repair: the table is open");
  if (!database_.Connected()) {
    Fail("cannot repair: the database \"" + database_.DatabaseName() + "\" is not connected");
  }
  const std::filesystem::path file = FilePath();
  FileLock* lock = engine::AcquireLock(file, true, busyRetry_);
  try {
    RepairResult result = RepairTableFile(file, kind_, busyRetry_, onRepairProgress_);
    engine::ReleaseLock(lock, true);
    // The repaired file may be written again.
    const std::lock_guard<std::mutex> guard(gDamagedMutex);
    gDamaged.erase(DamageKey(file));
    return result;
  } catch (...) {
    engine::ReleaseLock(lock, true);
    throw;
  }
}

}  // namespace quarvel
