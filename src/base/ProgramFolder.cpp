#include "base/ProgramFolder.h"

#include <cstdlib>
#include <system_error>

#include "base/TextSearch.h"

namespace quarvel {

std::filesystem::path ProgramFolder() {
  if (const char* home = std::getenv("HARVIK_HOME"); home && *home) {
    return std::filesystem::path(home);
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path ResolveInFolder(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path given = folder / std::string(name);
  std::error_code ec;
  if (name.empty() || std::filesystem::exists(given, ec)) return given;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (text::EqualsNoCase(entry, name)) return it->path();
  }
  return given;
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
