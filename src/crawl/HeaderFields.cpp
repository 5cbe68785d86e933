#include "crawl/HeaderFields.h"

#include "base/TextSearch.h"

namespace quarvel {

namespace {

// Blanks and control characters at both ends.
std::string TrimControls(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

}  // namespace

HeaderFields ParseHeaderFields(const std::vector<std::string>& rawLines) {
  // The lines are joined with CR LF again, and each value is taken from just
  // after its name to the character before the CR LF of its line.
  std::string header;
  for (const std::string& line : rawLines) header += line + "\r\n";
  const std::string upper = text::UpperAZ(header);

  HeaderFields fields;
  if (const text::Pos a = text::FindExact(upper, "CONTENT-LENGTH: "); a > 0) {
    if (const text::Pos b = text::FindExact(upper, "\n", a + 1); b > 0) {
      fields.FileSize = text::Copy(header, a + 16, (b - 2) - (a + 16) + 1);
    }
  }
  if (fields.FileSize.empty()) fields.FileSize = "Unknown";

  for (text::Pos b = text::FindExact(upper, "LAST-MODIFIED: "); b > 0;
       b = text::FindExact(upper, "LAST-MODIFIED: ", b + 1)) {
    if (const text::Pos c = text::FindExact(upper, "\n", b + 1); c > 0) {
      fields.LastModified = text::Copy(header, b + 15, (c - 2) - (b + 15) + 1);
    }
  }
  if (fields.LastModified.empty()) fields.LastModified = "Unknown";

  fields.FileSize = TrimControls(fields.FileSize);
  fields.LastModified = TrimControls(fields.LastModified);
  return fields;
}

std::string HeaderValueOf(const std::vector<std::string>& rawLines, std::string_view name) {
  for (std::size_t n = 1; n < rawLines.size(); ++n) {
    const std::string& line = rawLines[n];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon && same; ++i) {
      same = text::LowerAZ(line[i]) == text::LowerAZ(name[i]);
    }
    if (!same) continue;
    std::size_t a = colon + 1;
    std::size_t b = line.size();
    while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r')) --b;
    return line.substr(a, b - a);
  }
  return {};
}

}  // namespace quarvel
