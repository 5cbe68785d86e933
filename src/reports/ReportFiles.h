#pragma once

// Where the error log and the session report live, and how they are handed
// to the desktop. The writing itself goes through base/FileWriter.h.

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::reports {

// `name` in `folder`, matched to an existing entry without regard to case. An
// empty folder stands for the process's current directory, and the result is
// then the bare (or matched) name, relative to it.
std::filesystem::path FileIn(const std::filesystem::path& folder, std::string_view name);

// The path to hand to the desktop's opener, which does not share our idea
// of the current directory: absolute when that can be found.
std::string PathToOpen(const std::filesystem::path& file);

// Text for the reports' HTML: the four characters that could break out of
// a text or an attribute ("&", "<", ">", '"') written as entities.
std::string EscapeHtml(std::string_view text);

}  // namespace quarvel::reports
