#pragma once

// Cuts of UTF-8 text by characters ([OUTPUT] HTMLSTANDARD=1, where every
// stored field is UTF-8): a cut never splits a sequence. A byte that starts
// no sequence counts as one character of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::text {

// The number of characters (a continuation byte 10xxxxxx is part of the
// character before it).
inline std::size_t Utf8Length(std::string_view t) {
  std::size_t n = 0;
  for (const char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `count` characters of `t` (all of it when it has fewer).
inline std::string Utf8Prefix(std::string_view t, std::size_t count) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < t.size()) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++i;
  }
  return std::string(t.substr(0, i));
}

}  // namespace quarvel::text
