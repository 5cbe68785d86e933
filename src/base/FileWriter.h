#pragma once

// The one way the program writes files. Files that are rewritten whole (the
// settings file, found.txt, the session report) are built in a temporary file
// beside the target, synced and renamed over it, so that a crash or a full
// disk never leaves half a file. The debug trail is overwritten in place and
// the error log appends. Every failure throws std::system_error naming the
// file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace quarvel {

// Whether a replacement is flushed to the disk before it is renamed over its
// target.
enum class FileSync {
  // Synced first: the new contents survive a crash of the system.
  Flush,
  // Renamed without a sync: every reader still sees either the old file or
  // the new one whole, and so does a crash of the program; only a crash of
  // the system may lose the latest contents. For a file rewritten many times
  // a second (found.txt during a session), whose last rewrite is flushed.
  NoFlush,
};

// A replacement for `target` that is written in pieces: a new file beside the
// target, renamed over it by Commit. Until then the target is untouched, and
// a replacement that is never committed removes its file again.
class ReplacementFile {
 public:
  // Creates the new file; `mode` sets its permission bits (else the default
  // for a new file). Throws when no file can be made beside the target.
  explicit ReplacementFile(std::filesystem::path target, std::optional<mode_t> mode = std::nullopt);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Writes `bytes` at the end. A piece that fails part way is cut off again,
  // so the file never ends in half a piece.
  void Append(std::string_view bytes);
  // Syncs the new file (unless `sync` says not to) and renames it over the
  // target.
  void Commit(FileSync sync = FileSync::Flush);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  off_t size_ = 0;
};

// Replaces the contents of `target` with `bytes` through a ReplacementFile.
void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         std::optional<mode_t> mode = std::nullopt);
// The same with the new file's sync as `sync` says.
void ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         FileSync sync);

// A small file rewritten very often in place (the debug trail, on every page
// cycle): kept open, each write goes over the old contents from the start,
// and the file is cut only when the new contents are shorter. Replacing a
// file by a rename, or truncating it to nothing first, makes ext4 and similar
// file systems push the file's blocks to the disk each time, and opening it
// anew per write cost a system call round trip per page as well. A crash
// still leaves the last complete write behind.
class InPlaceFile {
 public:
  explicit InPlaceFile(std::filesystem::path file) : file_(std::move(file)) {}
  ~InPlaceFile() { Close(); }
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  // Makes the file hold `bytes`; opens (or creates) it on first use. Throws;
  // after a failure the next write opens the file again.
  void Write(std::string_view bytes);
  // Closes the file; the next write opens it again.
  void Close() noexcept;

 private:
  std::filesystem::path file_;
  int fd_ = -1;
  off_t size_ = -1;  // the length written last; -1 while unknown
};

// Opens `file` for appending, creating it empty when it is missing, writes
// `bytes` in one piece and closes it. When the write fails part way the file
// is cut back to its old length, so it never ends in half a piece.
void AppendToFile(const std::filesystem::path& file, std::string_view bytes);

// Creates `file` anew (an existing one is truncated to zero length), writes
// `bytes` and closes it.
void CreateFile(const std::filesystem::path& file, std::string_view bytes);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace quarvel
