#include "analysis/PageText.h"

namespace quarvel {

std::string PageTextFromBody(std::string_view body) {
  body = body.substr(0, body.find('\0'));
  std::string out;
  // Room for the body and a few added CRs without regrowing.
  out.reserve(body.size() + body.size() / 16 + 2);
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t end = body.find_first_of("\r\n", i);
    const std::size_t lineEnd = end == std::string_view::npos ? body.size() : end;
    out.append(body, i, lineEnd - i);
    out += "\r\n";
    i = lineEnd;
    // One line break: CR LF, a lone CR or a lone LF.
    if (i < body.size() && body[i] == '\r') ++i;
    if (i < body.size() && body[i] == '\n') ++i;
  }
  return out;
}

}  // namespace quarvel
