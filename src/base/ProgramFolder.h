#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel {

// The program's folder: $HARVIK_HOME when it is set, else the folder of the
// running executable.
std::filesystem::path ProgramFolder();

// Matches `name` to an existing entry of `folder` without regard to case (the
// settings give upper-case names, the command line lower-case ones). An exact
// match wins; without any match the name is returned as given, so that a new
// file is created under that name.
std::filesystem::path ResolveInFolder(const std::filesystem::path& folder, std::string_view name);

// Resolves a path whose folders are separated by "\" or "/", matching each
// part to an existing entry without regard to case. A relative path is taken
// from `base`.
std::filesystem::path ResolvePath(std::string_view path, const std::filesystem::path& base);

}  // namespace quarvel
