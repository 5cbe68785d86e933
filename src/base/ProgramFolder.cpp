#include "base/ProgramFolder.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/TextSearch.h"

namespace quarvel {

namespace {

// The entries of `folder` whose names equal `name` without regard to case,
// in name order so that a message lists them the same way each time.
std::vector<std::filesystem::path> MatchesNoCase(const std::filesystem::path& folder,
                                                 std::string_view name) {
  std::vector<std::filesystem::path> matches;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (text::EqualsNoCase(it->path().filename().string(), name)) matches.push_back(it->path());
  }
  std::sort(matches.begin(), matches.end());
  return matches;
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

std::filesystem::path ProgramFolder() {
  if (const char* home = std::getenv("HARVIK_HOME"); home && *home) {
    return std::filesystem::path(home);
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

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
