#include "data/FaultSeam.h"

#ifdef QUARVEL_FAULT_SEAM

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace quarvel {

namespace {

struct ArmedFault {
  FaultPoint point;
  std::string fileName;
  int remaining;
};

std::mutex gFaultMutex;
std::optional<ArmedFault> gFault;
bool gEnvironmentRead = false;
std::string gCommitLog;  // QUARVEL_COMMIT_LOG, read with QUARVEL_FAULT

void LogCommit(std::string_view fileName) {
  const int fd = ::open(gCommitLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(fileName) + "\n";
  // One write of one short line: appends of several processes do not mix.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// QUARVEL_FAULT="<point>:<file name>:<n>", read at the first hook.
void ReadEnvironment() {
  gEnvironmentRead = true;
  if (const char* log = std::getenv("QUARVEL_COMMIT_LOG")) gCommitLog = log;
  const char* value = std::getenv("QUARVEL_FAULT");
  if (value == nullptr) return;
  const std::string text(value);
  const size_t a = text.find(':');
  const size_t b = text.rfind(':');
  if (a == std::string::npos || b <= a) return;
  const std::string point = text.substr(0, a);
  const int nth = std::atoi(text.c_str() + b + 1);
  std::optional<FaultPoint> parsed;
  if (point == "fail-commit") parsed = FaultPoint::FailCommit;
  if (point == "fail-append") parsed = FaultPoint::FailAppend;
  if (point == "after-commit") parsed = FaultPoint::AfterCommit;
  if (!parsed || nth < 1) return;
  gFault = ArmedFault{*parsed, text.substr(a + 1, b - a - 1), nth};
}

}  // namespace

void ArmFault(FaultPoint point, std::string fileName, int nth) {
  const std::lock_guard<std::mutex> guard(gFaultMutex);
  gEnvironmentRead = true;
  gFault = ArmedFault{point, std::move(fileName), nth};
}

void DisarmFault() {
  const std::lock_guard<std::mutex> guard(gFaultMutex);
  // Counts as read, so a later hook cannot arm the environment's fault.
  gEnvironmentRead = true;
  gFault.reset();
}

bool FaultStrikes(FaultPoint point, std::string_view fileName) {
  const std::lock_guard<std::mutex> guard(gFaultMutex);
  if (!gEnvironmentRead) ReadEnvironment();
  if (point == FaultPoint::AfterCommit && !gCommitLog.empty()) LogCommit(fileName);
  if (!gFault || gFault->point != point || gFault->fileName != fileName) return false;
  if (--gFault->remaining > 0) return false;
  gFault.reset();
  if (point == FaultPoint::AfterCommit) _exit(kFaultExitStatus);
  return true;
}

}  // namespace quarvel

#endif
