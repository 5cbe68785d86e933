#include "base/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace quarvel {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, int error) {
  throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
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

  int Get() const { return fd_; }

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

// Writes `bytes` at the end of `fd`; a write that fails part way is cut back
// to `size`, the length before it (when it is known, not negative). Throws
// naming `file`.
void AppendPiece(int fd, off_t size, std::string_view bytes, const std::filesystem::path& file) {
  if (WriteAll(fd, bytes)) return;
  const int error = errno;
  if (size >= 0 && ::ftruncate(fd, size) != 0) {
    // The file keeps what was written; nothing more can be done about it.
  }
  Fail(file, error);
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

ReplacementFile::ReplacementFile(std::filesystem::path target, std::optional<mode_t> mode)
    : target_(std::move(target)) {
  // A unique name per process and call, so that two writers never share one
  // (a report started from inside another, while it pumps messages, too).
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = target_.parent_path();
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = folder / ("." + target_.filename().string() + ".tmp" + std::to_string(::getpid()) +
                      "-" + std::to_string(counter++));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) error = errno;
    if (fd_ < 0 && error != EEXIST) break;
  }
  if (fd_ < 0) Fail(target_, error);
  if (mode && ::fchmod(fd_, *mode & 07777) != 0) {
    error = errno;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
    Fail(target_, error);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

void ReplacementFile::Append(std::string_view bytes) {
  if (fd_ < 0) Fail(target_, EBADF);
  AppendPiece(fd_, size_, bytes, target_);
  size_ += static_cast<off_t>(bytes.size());
}

void ReplacementFile::Commit(FileSync sync) {
  if (fd_ < 0) Fail(target_, EBADF);
  int error = 0;
  if (sync == FileSync::Flush && ::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && !error && errno != EINTR) error = errno;
  fd_ = -1;
  if (!error && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp_.c_str());
    Fail(target_, error);
  }
}

void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> mode) {
  ReplacementFile file(target, mode);
  file.Append(bytes);
  file.Commit();
}

void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         FileSync sync) {
  ReplacementFile file(target);
  file.Append(bytes);
  file.Commit(sync);
}

void InPlaceFile::Write(std::string_view bytes) {
  if (fd_ < 0) {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(file_, errno);
    size_ = -1;  // whatever the file held before: cut it on the first write
  }
  std::string_view rest = bytes;
  off_t at = 0;
  while (!rest.empty()) {
    const ssize_t put = ::pwrite(fd_, rest.data(), rest.size(), at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      const int error = errno;
      Close();
      Fail(file_, error);
    }
    rest.remove_prefix(static_cast<size_t>(put));
    at += put;
  }
  const auto length = static_cast<off_t>(bytes.size());
  if ((size_ < 0 || length < size_) && ::ftruncate(fd_, length) != 0) {
    const int error = errno;
    Close();
    Fail(file_, error);
  }
  size_ = length;
}

void InPlaceFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = -1;
}

void AppendToFile(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(file, O_WRONLY | O_CREAT | O_APPEND);
  struct stat before {};
  const off_t size = ::fstat(fd.Get(), &before) == 0 ? before.st_size : -1;
  AppendPiece(fd.Get(), size, bytes, file);
  fd.Close();
}

void CreateFile(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
  if (!WriteAll(fd.Get(), bytes)) Fail(file, errno);
  fd.Close();
}

}  // namespace quarvel
