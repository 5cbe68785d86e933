#include "reports/ReportFiles.h"

#include <string>
#include <string_view>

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

// The reports hold URLs from pages on the web. Inserted as it stands, a link
// such as http://host/"><script>...</script> would close the attribute and run
// script in the user's browser when a report is opened, so the four characters
// that can break out of the text or the attribute are written as entities.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quarvel::reports
