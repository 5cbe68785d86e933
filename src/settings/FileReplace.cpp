/*
 * Writes new contents to a temporary file and renames it over the target. Each step runs only
 * while `error` is 0, so the first failure is the one thrown.
 */
#include "settings/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace quarvel {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After 4 of 10 bytes, the next round offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> mode) {
  const auto fail = [&target](int error) {
    throw std::system_error(error, std::generic_category(), "cannot write " + target.string());
  };
  // A unique name per process and call, so that two writers never share one.
  static std::atomic<unsigned> counter{0};
  // The temporary file shares the target's folder because a rename cannot cross file systems.
  const std::filesystem::path folder = target.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A name already taken moves on to the next counter value; another error would only repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail(errno);

  int error = 0;
  // The mask drops the file type bits that a caller's st_mode carries.
  if (mode && ::fchmod(fd, *mode & 07777) != 0) error = errno;
  if (!error && !WriteAll(fd, bytes)) error = errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  // Closed even after a failure, so the descriptor does not leak.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    fail(error);
  }
}

}  // namespace quarvel
