#include "analysis/PageText.h"

#include <cstring>

namespace quarvel {

namespace {

// Walks the lines of `body`: calls line(start, length) for each line, in
// order. A line ends at CR LF, a lone CR or a lone LF, or at the end of the
// body (where a last line without a break still counts).
template <typename Line>
void ForEachLine(std::string_view body, Line line) {
  const char* s = body.data();
  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = i;
    while (end < n && s[end] != '\r' && s[end] != '\n') ++end;
    line(i, end - i);
    i = end;
    if (i < n && s[i] == '\r') ++i;
    if (i < n && s[i] == '\n') ++i;
  }
}

}  // namespace

std::string PageTextFromBody(std::string_view body) {
  body = body.substr(0, body.find('\0'));
  // Measure first, then write: a body of bare line feeds grows by half, and
  // pages can be large.
  std::size_t size = 0;
  ForEachLine(body, [&](std::size_t, std::size_t length) { size += length + 2; });
  std::string out(size, '\0');
  char* w = out.data();
  ForEachLine(body, [&](std::size_t start, std::size_t length) {
    std::memcpy(w, body.data() + start, length);
    w += length;
    *w++ = '\r';
    *w++ = '\n';
  });
  return out;
}

}  // namespace quarvel
