#pragma once

// Text search helpers on 8-bit text. Positions are 1-based and 0 means "not
// found", so that the page algorithms read like their description. Every
// helper clamps to the text: a position before the start means the start, a
// position or count past the end stops at the end, and nothing ever reads
// outside the text.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::text {

using Pos = std::int64_t;

// Case folding touches only A to Z; bytes 0x80 to 0xFF never change.
inline char LowerAZ(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char UpperAZ(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
std::string LowerAZ(std::string_view text);
std::string UpperAZ(std::string_view text);

// First position at or after `from` where `pattern` starts, byte for byte.
Pos FindExact(std::string_view text, std::string_view pattern, Pos from = 1);
// Case-insensitive find: searches a copy of `text` with A to Z lowered for the
// lower-case literal `lowerPattern`. Pass an already lowered copy to
// FindExact instead when searching the same text many times.
Pos Find(std::string_view text, std::string_view lowerPattern, Pos from = 1);

// The `count` characters from position `pos`, cut to the text.
std::string Copy(std::string_view text, Pos pos, Pos count);
// The characters from `pos` to the end.
std::string CopyFrom(std::string_view text, Pos pos);
// Removes `count` characters from `pos`, cut to the text.
void Delete(std::string& text, Pos pos, Pos count);
// Inserts `piece` before position `pos`; below 1 means the start, past the
// end means the end.
void Insert(std::string& text, std::string_view piece, Pos pos);
// Replaces every occurrence of `from` (exact) in one left-to-right pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// A blank is the space character only.
std::string TrimLeftBlanks(std::string_view text);
std::string TrimRightBlanks(std::string_view text);
std::string TrimBlanks(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
// Orders without regard to case (A to Z folded), ties broken by bytes.
bool LessNoCase(std::string_view a, std::string_view b);

}  // namespace quarvel::text

namespace quarvel {

// The display form of a record count: four to seven digits get a "," before
// each group of three counted from the right; shorter and longer texts are
// shown unchanged. The separator is "," in every locale.
std::string FormatCount(std::string_view digits);
std::string FormatCount(std::int64_t count);

}  // namespace quarvel
