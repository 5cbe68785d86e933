/*
 * Picks the folder the program works in and matches loosely written names to the entries of a
 * folder. The choice goes from the environment to the executable's folder to the user's data
 * folder, and is worked out anew on each call, since nothing is kept. Name matching tries the
 * exact spelling first and lists the folder only when that finds nothing. ResolvePath applies it
 * part by part, each result being the folder in which the next part is looked up.
 */
#include "base/ProgramFolder.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/TextSearch.h"

namespace quarvel {

namespace {

constexpr const char* kSettingsFileName = "harvik.ini";

// An unset variable and an empty one look the same to the callers.
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The entries of `folder` whose names equal `name` without regard to case,
// in name order so that a message lists them the same way each time.
std::vector<std::filesystem::path> MatchesNoCase(const std::filesystem::path& folder,
                                                 std::string_view name) {
  std::vector<std::filesystem::path> matches;
  std::error_code ec;
  // A folder that is missing or cannot be read sets ec and ends the loop, so the caller gets no
  // matches instead of an exception.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (text::EqualsNoCase(it->path().filename().string(), name)) matches.push_back(it->path());
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

// Whether `folder` holds a settings file in any case; never throws.
bool HoldsSettingsFile(const std::filesystem::path& folder) {
  std::error_code ec;
  // Several spellings side by side count as well: only presence matters here, so nothing is
  // reported as ambiguous.
  return std::filesystem::exists(folder / kSettingsFileName, ec) ||
         !MatchesNoCase(folder, kSettingsFileName).empty();
}

std::string CandidateList(const std::vector<std::filesystem::path>& candidates) {
  std::string list;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) list += i + 1 == candidates.size() ? " and " : ", ";
    list += candidates[i].string();
  }
  return list;
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  // The link names the real file, so a start through a symbolic link still gives the executable's
  // own folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path UserDataFolder() {
  // The base directory rules: a relative XDG_DATA_HOME is ignored.
  const std::filesystem::path dataHome = EnvText("XDG_DATA_HOME");
  // An unset variable gives an empty path, which is not absolute, so it falls through to HOME just
  // as a relative one does.
  if (dataHome.is_absolute()) return dataHome / "quarvel";
  const std::filesystem::path home = EnvText("HOME");
  if (home.is_absolute()) return home / ".local" / "share" / "quarvel";
  return {};
}

std::filesystem::path StartingSettingsFile() {
  // An executable in /usr/bin gives /usr/share/quarvel/harvik.ini.
  return ExecutableFolder().parent_path() / "share" / "quarvel" / kSettingsFileName;
}

ProgramFolderChoice ChooseProgramFolder() {
  // A value that is set wins as it stands, without a look for a settings file in it.
  if (const std::string home = EnvText("HARVIK_HOME"); !home.empty()) {
    return {std::filesystem::path(home), FolderOrigin::HarvikHome};
  }
  std::filesystem::path exe = ExecutableFolder();
  if (HoldsSettingsFile(exe)) return {std::move(exe), FolderOrigin::Executable};
  std::filesystem::path data = UserDataFolder();
  if (data.empty()) return {std::move(exe), FolderOrigin::Executable};
  return {std::move(data), FolderOrigin::UserData};
}

std::filesystem::path ProgramFolder() {
  return ChooseProgramFolder().folder;
}

// The base class is built before the member, so the message still reads the full list before it is
// moved away.
AmbiguousNameError::AmbiguousNameError(const std::filesystem::path& folder, std::string_view name,
                                       std::vector<std::filesystem::path> candidates)
    : std::runtime_error("The name " + (folder / std::string(name)).string() +
                         " matches more than one file: " + CandidateList(candidates) +
                         ". Give the name exactly as one of them is written."),
      candidates_(std::move(candidates)) {}

std::filesystem::path ResolveInFolder(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path given = folder / std::string(name);
  std::error_code ec;
  if (name.empty() || std::filesystem::exists(given, ec)) return given;
  std::vector<std::filesystem::path> matches = MatchesNoCase(folder, name);
  if (matches.empty()) return given;
  if (matches.size() == 1) return matches.front();
  throw AmbiguousNameError(folder, name, std::move(matches));
}

std::filesystem::path ResolvePath(std::string_view path, const std::filesystem::path& base) {
  std::string normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path result = base;
  size_t start = 0;
  if (!normal.empty() && normal[0] == '/') {
    result = "/";
    start = 1;
  }
  // Empty parts and "." are skipped, so "a//b" and "a/./b" both resolve as "a/b". Once a part does
  // not exist, the parts after it find no matches either and keep the spelling given.
  while (start <= normal.size()) {
    size_t end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    std::string_view part(normal.data() + start, end - start);
    if (!part.empty() && part != ".") result = ResolveInFolder(result, part);
    start = end + 1;
  }
  return result;
}

}  // namespace quarvel
