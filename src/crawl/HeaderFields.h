#pragma once

// The two fields of a response header that a saved page keeps: its size and
// its date, read from the raw header lines as the HTTP client hands them to
// its header-end event.

#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct HeaderFields {
  // The value of the first "Content-Length: " in the header, or "Unknown".
  std::string FileSize;
  // The value of the last "Last-Modified: " in the header, or "Unknown".
  std::string LastModified;
};

// The names are found as texts anywhere in the header, without regard to
// case and with exactly one blank after the colon, so a name that ends in
// one (X-Content-Length) counts too; each value runs to its line end and is
// trimmed of blanks and control characters at both ends.
HeaderFields ParseHeaderFields(const std::vector<std::string>& rawLines);

// The value of the first header line named `name` (compared without regard
// to case; the status line is not one), trimmed of blanks; empty when there
// is none.
std::string HeaderValueOf(const std::vector<std::string>& rawLines, std::string_view name);

}  // namespace quarvel
