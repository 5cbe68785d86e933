#pragma once

// File steps shared by the error log and the session report. Every failure
// throws std::system_error naming the file.

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::reports {

// `name` in `folder`, matched to an existing entry without regard to case. An
// empty folder stands for the process's current directory, and the result is
// then the bare (or matched) name, relative to it.
std::filesystem::path FileIn(const std::filesystem::path& folder, std::string_view name);

// Opens `file` for appending, creating it empty when it is missing, writes
// `bytes` in one piece and closes it. When the write fails part way the file
// is cut back to its old length, so it never ends in half a piece.
void AppendToFile(const std::filesystem::path& file, std::string_view bytes);

// Creates `file` anew (an existing one is truncated to zero length), writes
// `bytes` and closes it.
void CreateFile(const std::filesystem::path& file, std::string_view bytes);

// A new file beside `target` that no one else uses, created empty; its name
// is returned. Throws when none can be created there.
std::filesystem::path CreateTempBeside(const std::filesystem::path& target);

// The path to hand to the desktop's opener, which does not share our idea
// of the current directory: absolute when that can be found.
std::string PathToOpen(const std::filesystem::path& file);

// Flushes `file` to the disk and renames it over `target`.
void CommitTemp(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace quarvel::reports
