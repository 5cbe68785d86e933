#include "reports/ReportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "settings/ProgramFolder.h"

namespace quarvel::reports {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, int error) {
  throw std::system_error(error, std::generic_category(), file.string());
}

// Closes the descriptor on every way out of a file step.
class Fd {
 public:
  Fd(const std::filesystem::path& file, int flags) : file_(file) {
    fd_ = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(file_, errno);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }

  // Closing reports the write errors that some file systems only give then.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(file_, errno);
  }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

void WriteAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(file, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::filesystem::path FileIn(const std::filesystem::path& folder, std::string_view name) {
  if (!folder.empty()) return ResolveInFolder(folder, name);
  return ResolveInFolder(".", name).filename();
}

void AppendToFile(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(file, O_WRONLY | O_CREAT | O_APPEND);
  struct stat before {};
  const bool sized = ::fstat(fd.get(), &before) == 0;
  try {
    WriteAll(fd.get(), bytes, file);
  } catch (...) {
    if (sized && ::ftruncate(fd.get(), before.st_size) != 0) {
      // The file keeps what was written; nothing more can be done about it.
    }
    throw;
  }
  fd.Close();
}

void CreateFile(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
  WriteAll(fd.get(), bytes, file);
  fd.Close();
}

std::filesystem::path CreateTempBeside(const std::filesystem::path& target) {
  // The name carries the process and a running number, so that a report
  // started from inside another one (the report pumps messages) gets a file
  // of its own.
  static unsigned serial = 0;
  int lastError = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = target;
    temp += "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  Fail(target, lastError);
}

std::string PathToOpen(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  return ec ? file.string() : full.string();
}

void CommitTemp(const std::filesystem::path& file, const std::filesystem::path& target) {
  {
    Fd fd(file, O_WRONLY);
    if (::fsync(fd.get()) != 0) Fail(file, errno);
    fd.Close();
  }
  if (std::rename(file.c_str(), target.c_str()) != 0) Fail(target, errno);
}

}  // namespace quarvel::reports
