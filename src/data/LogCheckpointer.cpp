#include "data/LogCheckpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <utility>

namespace quarvel {

namespace {

// A connection knows that its file is in WAL mode only once it has read it:
// the schema is read at once, so that the first checkpoint finds the log.
sqlite3* OpenForCheckpoints(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

LogCheckpointer::LogCheckpointer(int pages)
    : pages_(std::max(pages, 1)), thread_([this] { Loop(); }) {}

LogCheckpointer::~LogCheckpointer() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogCheckpointer::Request(const std::filesystem::path& file) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = file.string();
    if (std::find(queue_.begin(), queue_.end(), name) != queue_.end()) return;
    queue_.push_back(name);
  }
  wake_.notify_all();
}

void LogCheckpointer::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::int64_t LogCheckpointer::Runs() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

std::int64_t LogCheckpointer::PagesCopied() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return pagesCopied_;
}

void LogCheckpointer::Loop() {
  // One connection per file, kept while the thread runs: opening a file costs
  // more than its checkpoint. They are closed before the thread ends, while
  // the tables' own connections are still open, so that closing them never
  // makes them the last connection of a file (which would checkpoint it
  // whole and remove its log on this thread).
  std::map<std::string, sqlite3*> connections;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) break;  // ending, and nothing left to do
    const std::string file = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    sqlite3*& db = connections[file];
    if (!db) db = OpenForCheckpoints(file);
    int copied = 0;
    // A file that cannot be opened or checkpointed now keeps its log for
    // the next request; nothing is lost either way.
    if (db) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied);
    lock.lock();
    ++runs_;
    pagesCopied_ += std::max(copied, 0);
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  lock.unlock();
  for (auto& [file, db] : connections) sqlite3_close(db);
  lock.lock();
  idle_.notify_all();
}

}  // namespace quarvel
