#pragma once

// Checkpoints of the tables' write-ahead logs on a thread of their own. A
// table file in WAL mode copies its log back into the file now and then;
// SQLite does it inside the commit that passed the threshold, on the
// committing thread, which for a crawl is the page cycle's. A table handed
// a LogCheckpointer (Table::SetLogCheckpointer) asks for the checkpoint here
// instead, and this thread runs it on a connection of its own.
//
// The checkpoint is SQLite's passive one, the same the automatic checkpoint
// runs: it takes no write lock and waits on nobody, so the committing
// connection and other programs go on writing while it copies; what it cannot
// copy yet (pages newer than a reader's snapshot) waits for the next one.
//
// Threads: Request is called on the committing thread, the rest of the work
// runs on the checkpoint thread; they share the queue of files and the
// counts under one lock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace quarvel {

class LogCheckpointer {
 public:
  // The log's size in pages past which a commit asks for a checkpoint: that
  // of the tables' automatic checkpoint (see Table::Open).
  static constexpr int kDefaultPages = 8192;

  explicit LogCheckpointer(int pages = kDefaultPages);
  // Runs what was asked for, then closes its connections and ends the thread.
  ~LogCheckpointer();
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  int Pages() const { return pages_; }
  // A checkpoint of `file` is due; one already waiting for it covers this too.
  void Request(const std::filesystem::path& file);
  // Waits until every checkpoint asked for so far has run.
  void Drain();
  // Checkpoints run so far, and the log pages they copied into their files.
  std::int64_t Runs() const;
  std::int64_t PagesCopied() const;

 private:
  void Loop();

  const int pages_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool ending_ = false;
  std::int64_t runs_ = 0;
  std::int64_t pagesCopied_ = 0;
  std::thread thread_;
};

}  // namespace quarvel
