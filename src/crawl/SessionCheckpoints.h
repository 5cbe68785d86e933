#pragma once

#include <array>
#include <memory>

#include "data/DataFiles.h"
#include "data/LogCheckpointer.h"

namespace quarvel {

// With helper threads on ([CONNECTION] WORKERS of 1 or more), a session's
// three tables checkpoint their write-ahead logs on a thread of their own
// (see data/LogCheckpointer.h), so that the page cycle's commits only append
// to the logs. Made when the session has opened its tables and ended before
// it closes them: the checkpoint thread's connections close first, and a
// table's close then folds its log into its file as before.
class SessionCheckpoints {
 public:
  explicit SessionCheckpoints(DataFiles& data, int pages = LogCheckpointer::kDefaultPages)
      : data_(data), checkpointer_(std::make_unique<LogCheckpointer>(pages)) {
    for (Table* table : Tables()) table->SetLogCheckpointer(checkpointer_.get());
  }
  ~SessionCheckpoints() {
    for (Table* table : Tables()) table->SetLogCheckpointer(nullptr);
  }
  SessionCheckpoints(const SessionCheckpoints&) = delete;
  SessionCheckpoints& operator=(const SessionCheckpoints&) = delete;

  LogCheckpointer& Checkpointer() { return *checkpointer_; }

 private:
  std::array<Table*, 3> Tables() { return {&data_.Pages(), &data_.Que(), &data_.Track()}; }

  DataFiles& data_;
  std::unique_ptr<LogCheckpointer> checkpointer_;
};

}  // namespace quarvel
