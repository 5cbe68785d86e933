/*
 * Builds the paths of report files for writing and for the desktop.
 */
#include "reports/ReportFiles.h"

#include <system_error>

#include "base/ProgramFolder.h"

namespace quarvel::reports {

std::filesystem::path FileIn(const std::filesystem::path& folder, std::string_view name) {
  if (!folder.empty()) return ResolveInFolder(folder, name);
  return ResolveInFolder(".", name).filename();
}

std::string PathToOpen(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  // When `ec` is set, `full` holds no usable path, so the given one goes out.
  return ec ? file.string() : full.string();
}

}  // namespace quarvel::reports
