#pragma once

// Whether memory would be written into a core dump: the "dd" flag ("do not
// dump") of the mapping that holds an address, as /proc/self/smaps shows it.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace quarvel::testing {

inline bool ExcludedFromCoreDump(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    // A mapping's first line: "from-to perms ..."; the lines of its fields
    // start with a name and a colon.
    if (line.find(':') > line.find(' ') &&
        std::sscanf(line.c_str(), "%llx%c%llx", &from, &dash, &to) == 3 && dash == '-') {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0)
      return (line + " ").find(" dd ") != std::string::npos;
  }
  return false;
}

}  // namespace quarvel::testing
