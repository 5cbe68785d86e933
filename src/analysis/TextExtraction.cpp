#include "analysis/TextExtraction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/TextSearch.h"

namespace quarvel {

using text::Pos;

namespace {

// ---------------------------------------------------------------------------
// Title and META tags: a handful of searches each, done with the 1-based
// helpers so that the cuts read exactly as they are meant.

constexpr Pos kTitleMax = 120;
constexpr Pos kMetaValueMax = 4000;  // counted from the `content="`

std::string ExtractMetaValue(std::string_view text, std::string_view lowerMarker) {
  const std::string lower = text::LowerAZ(text);
  const Pos m = text::FindExact(lower, lowerMarker, 1);
  if (m == 0) return {};
  const Pos c = text::FindExact(lower, "content=\"", m);
  // A marker without any `content="` after it hands the text back whole.
  if (c == 0) return std::string(text);
  const Pos v = c + 9;
  const Pos e1 = text::FindExact(text, "\"", v);
  const Pos e2 = text::FindExact(text, ">", v);
  // The nearer end wins, and a missing end (0) counts as the nearer one, so a
  // value that lacks either a quote or a ">" is empty.
  Pos e = std::min(e1, e2);
  e = std::min(e, c + kMetaValueMax);
  return text::Copy(text, v, e - v);
}

// ---------------------------------------------------------------------------
// RemoveHtml.
//
// RemoveHtml is described as loops of the form "find the first marker from the
// start of the text, cut it out, insert a blank where it was, repeat until
// nothing is found; the last pass, finding nothing, inserts its blank at the
// start". Done that way every pass copies and searches the whole text again,
// which is quadratic in the page size. Each step below gives the same text in
// one left-to-right walk instead. What makes this possible is that a cut never
// creates a match before the place where it was made:
//
//   Let p be the first match of a pass, so the text before p holds no match.
//   After the pass the text reads  prefix(1..p-1) + " " + rest  (or, for the
//   one cut that inserts no blank, prefix + rest). With a blank at p, a match
//   that starts before p would either lie wholly in the prefix (there is none)
//   or contain the blank, and none of the markers contains a blank. So the
//   next pass finds its match in `rest`, which is the original text after the
//   cut: searching the original from the end of the cut gives the same match
//   and, shifted, the same position. Every later search of a pass ("the
//   closing tag from p + 7", "the next '>' from q + 1", ...) also starts after
//   p and therefore lies in the unchanged rest too.
//
// So each step walks its input with a cursor, copies what lies between the
// cuts and writes one blank per cut. The final pass's blank is written first:
// it belongs at the start of the text, and a blank can never be part of a
// match, so writing it before or after the walk gives the same text.
//
// Searches for closing tags and ">" go through ForwardFinder: their start
// positions never decrease within a step, and a search that failed (or found a
// match further on) need not be repeated for a later start, so every stretch
// of text is scanned once per finder. Without this, a page with thousands of
// openers and no closer would rescan the rest of the page for each opener.
//
// The case-insensitive searches compare on the fly, folding A to Z, instead of
// searching a lowered copy: the tag markers start with "<", which folding
// leaves alone, so FindNoCase filters candidates by their first and last
// bytes and folds only those. The three entity loops and the blank steps that
// follow them run as one walk (RemoveEntitiesAndBlanks). The steps work in
// place in one buffer (see Output), so a call allocates that buffer and its
// result, whatever the page.
//
// Pumping and Stop: the loops pump after every pass and empty the text when
// StopFlag is seen before a pass; once emptied, every remaining loop makes a
// text of at most one blank, so a stopped RemoveHtml returns " ", whenever
// the stop came (up to the last pass of the "nbsp" loop). Here the pump runs
// after every kPumpEvery cuts within a step and once at the end of each step
// (its final pass), and StopFlag is tested after each of those pumps and
// before each step; a stop seen there returns " " at once. Pumping the window
// for each of the 20 000 "&nbsp;" of a large page would cost more than the
// cuts themselves; every 256 cuts keeps Stop immediate.

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kPumpEvery = 256;

// The A-to-Z fold of every byte, taken from the shared helper.
const std::array<char, 256> kFold = [] {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = text::LowerAZ(static_cast<char>(i));
  return t;
}();

inline char Fold(char c) {
  return kFold[static_cast<unsigned char>(c)];
}

// True when `lowerPattern` starts at `at` (folded compare, cut to the text).
bool MatchesAt(std::string_view t, std::size_t at, std::string_view lowerPattern) {
  if (at > t.size() || t.size() - at < lowerPattern.size()) return false;
  for (std::size_t k = 0; k < lowerPattern.size(); ++k) {
    if (Fold(t[at + k]) != lowerPattern[k]) return false;
  }
  return true;
}

// First position at or after `from` of the byte `c`, or npos. Most tags and
// the gaps between them are short, so the first few bytes are looked at
// directly before memchr takes over for long stretches.
inline std::size_t FindByte(std::string_view t, char c, std::size_t from) {
  const std::size_t near = std::min(t.size(), from + 16);
  for (std::size_t i = from; i < near; ++i) {
    if (t[i] == c) return i;
  }
  if (near >= t.size()) return npos;
  const void* hit = std::memchr(t.data() + near, c, t.size() - near);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
}

// First position at or after `from` (0-based) where `lowerPattern` starts,
// compared with A to Z folded; npos when there is none. The pattern's first
// character must not be a letter.
//
// Tags are dense in a page and every marker starts with "<", so finding each
// "<" in turn would cost a call per tag, and a page of nothing but "<" one
// per byte. Instead 16 positions at a time are tested (with SSE2 where there
// is one) for the pattern's first character and, at the pattern's length, its
// last one; only positions that pass both are compared in full. (A last character that is a letter
// is compared with 0x20 or-ed in, which folds exactly A to Z onto a to z for letters: no other byte
// or-ed with 0x20 gives a lower-case letter.)
std::size_t FindNoCase(std::string_view t, std::string_view lowerPattern, std::size_t from) {
  const std::size_t n = lowerPattern.size();
  if (from >= t.size() || t.size() - from < n) return npos;
  if (n == 1) return FindByte(t, lowerPattern[0], from);
  const char first = lowerPattern[0];
  const char last = lowerPattern[n - 1];
  const char foldLast = last >= 'a' && last <= 'z' ? 0x20 : 0;
  const char* const data = t.data();
  const std::size_t end = t.size() - n + 1;  // positions where a match can start
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i firstChars = _mm_set1_epi8(first);
  const __m128i lastChars = _mm_set1_epi8(last);
  const __m128i lastFold = _mm_set1_epi8(foldLast);
  for (; end - i >= 16; i += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, firstChars),
                                        _mm_cmpeq_epi8(_mm_or_si128(tails, lastFold), lastChars))));
    while (hits != 0) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(hits));
      if (MatchesAt(t, i + k, lowerPattern)) return i + k;
      hits &= hits - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    if (data[i] == first && (data[i + n - 1] | foldLast) == last && MatchesAt(t, i, lowerPattern))
      return i;
  }
  return npos;
}

// Finds `lowerPattern` in `text` for start positions that (normally) do not
// decrease. A result stays valid for any later start up to the match itself,
// and a failed search stays failed for every later start. A start below the
// previous one simply searches again.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view lowerPattern)
      : text_(text), pattern_(lowerPattern) {}

  std::size_t From(std::size_t from) {
    if (searched_ && from >= lastFrom_ && (last_ == npos || from <= last_)) return last_;
    searched_ = true;
    lastFrom_ = from;
    last_ = FindNoCase(text_, pattern_, from);
    return last_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  bool searched_ = false;
  std::size_t lastFrom_ = 0;
  std::size_t last_ = npos;
};

// Pumping and stop tests of one RemoveHtml call.
class Pacer {
 public:
  explicit Pacer(const Interrupt& interrupt) : interrupt_(interrupt) {}

  // Before a step: has a stop been requested?
  bool Stopped() const { return interrupt_.Stopped(); }

  // After one cut; true when the call must stop.
  bool Cut() {
    if (++cuts_ % kPumpEvery != 0) return false;
    interrupt_.Pump();
    return interrupt_.Stopped();
  }

  // The pump of a step's final pass.
  void EndOfStep() { interrupt_.Pump(); }

 private:
  const Interrupt& interrupt_;
  std::size_t cuts_ = 0;
};

// Where a step writes. The steps work in place: the output may lie in the same
// buffer as the input, starting up to one character before it for the steps
// that put a blank at the start. As no cut puts back more than it takes (one
// blank for at least one character), the write position then never passes the
// read position, so a step never overwrites text it has still to read; and
// every search looks only at or after the read position.
class Output {
 public:
  explicit Output(char* buffer) : begin_(buffer), at_(buffer) {}
  void Put(char c) { *at_++ = c; }
  void Append(std::string_view t, std::size_t from, std::size_t to) {
    std::memmove(at_, t.data() + from, to - from);
    at_ += to - from;
  }
  bool Empty() const { return at_ == begin_; }
  char Back() const { return at_[-1]; }
  void PopBack() { --at_; }
  std::size_t Size() const { return static_cast<std::size_t>(at_ - begin_); }

 private:
  char* begin_;
  char* at_;
};

constexpr std::size_t kStopped = npos;

// Step 1, title elements. A pass: p = first "<title>"; q = first "</title>"
// from p + 7 (1-based). With q, p through q + 7 (the whole element) is cut,
// without it only the "<" at p; a blank goes in at p.
std::size_t RemoveTitleElements(std::string_view t, char* buffer, Pacer& pacer) {
  Output out(buffer);
  ForwardFinder closing(t, "</title>");
  out.Put(' ');
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t p = FindNoCase(t, "<title>", cursor);
    if (p == npos) break;
    const std::size_t q = closing.From(p + 7);
    out.Append(t, cursor, p);
    out.Put(' ');
    cursor = q == npos ? p + 1 : q + 8;
    if (pacer.Cut()) return kStopped;
  }
  out.Append(t, cursor, t.size());
  return out.Size();
}

// Step 2, declarations and comments. A pass: p = first "<!" (exact);
// q = first ">" from p + 2. With q, p through q is cut and a blank goes in;
// without it only the two characters "<!" are cut and no blank goes in.
//
// The cut without a blank is the one place where the text before p and the
// text after the cut meet: "<" + "<!" + "!" leaves "<!" at p - 1, and so on
// backwards. But once no ">" follows p + 2, no later pass finds one either
// (each later match ends in a "!" that came from after p + 2, and the search
// starts after it), so from then on every pass just deletes the first "<!"
// of the text. Deleting "<!" pairs until none is left gives one and the same
// text in whatever order the pairs are taken (two occurrences of "<!" can
// never overlap), so the stack walk below, which deletes each pair as soon as
// it is complete, gives the text the passes give. The text before p holds no
// "<!" and is therefore already reduced, which lets the walk continue on the
// output written so far.
std::size_t RemoveDeclarations(std::string_view t, char* buffer, Pacer& pacer) {
  Output out(buffer);
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t p = FindNoCase(t, "<!", cursor);
    if (p == npos) {
      out.Append(t, cursor, t.size());
      break;
    }
    out.Append(t, cursor, p);
    if (pacer.Cut()) return kStopped;
    const std::size_t q = FindByte(t, '>', p + 2);
    if (q != npos) {
      out.Put(' ');
      cursor = q + 1;
      continue;
    }
    for (std::size_t i = p + 2; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '!' && !out.Empty() && out.Back() == '<') {
        out.PopBack();
        if (pacer.Cut()) return kStopped;
      } else {
        out.Put(c);
      }
    }
    break;
  }
  return out.Size();
}

// Steps 3 and 4, style and script blocks. A pass: p = first opener;
// q = first closer from p + 1; e = first ">" from q + closerEndOffset when q
// was found, else from p + 1. With e, p through e is cut; without it only the
// opener's characters. A blank goes in at p either way.
std::size_t RemoveBlocks(std::string_view t, char* buffer, Pacer& pacer, std::string_view opener,
                         std::string_view closer, std::size_t closerEndOffset) {
  Output out(buffer);
  ForwardFinder closing(t, closer);
  ForwardFinder tagEnd(t, ">");
  out.Put(' ');
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t p = FindNoCase(t, opener, cursor);
    if (p == npos) break;
    const std::size_t q = closing.From(p + 1);
    const std::size_t e = q != npos ? tagEnd.From(q + closerEndOffset) : tagEnd.From(p + 1);
    out.Append(t, cursor, p);
    out.Put(' ');
    cursor = e != npos ? e + 1 : p + opener.size();
    if (pacer.Cut()) return kStopped;
  }
  out.Append(t, cursor, t.size());
  return out.Size();
}

// Step 5, select blocks. A pass: p = first "<select"; q = first "</select>"
// from p + 1. With q, p through q + 8 is cut, else the seven characters of
// "<select"; a blank goes in at p.
std::size_t RemoveSelectBlocks(std::string_view t, char* buffer, Pacer& pacer) {
  Output out(buffer);
  ForwardFinder closing(t, "</select>");
  out.Put(' ');
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t p = FindNoCase(t, "<select", cursor);
    if (p == npos) break;
    const std::size_t q = closing.From(p + 1);
    out.Append(t, cursor, p);
    out.Put(' ');
    cursor = q != npos ? q + 9 : p + 7;
    if (pacer.Cut()) return kStopped;
  }
  out.Append(t, cursor, t.size());
  return out.Size();
}

// Step 6 into a buffer: tags go, line feeds go, carriage returns become
// blanks. Between two tags the characters are copied without a branch per
// character: each one is written, and the write position moves on unless it
// was a line feed.
std::size_t StripTagsInto(std::string_view t, char* buffer) {
  char* w = buffer;
  const char* s = t.data();
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t tag = FindByte(t, '<', i);
    const std::size_t stop = tag == npos ? t.size() : tag;
    for (; i < stop; ++i) {
      const char c = s[i];
      *w = c == '\r' ? ' ' : c;
      w += c != '\n';
    }
    if (tag == npos) break;
    const std::size_t end = FindByte(t, '>', tag + 1);
    if (end == npos) break;  // an unclosed tag takes the rest of the text
    i = end + 1;
  }
  return static_cast<std::size_t>(w - buffer);
}

// Steps 7 to 12 in one walk. Steps 7, 8 and 9 turn each "&nbsp;", then each
// "&copy;", then each remaining "nbsp" into a blank. No two of these can
// overlap except the "nbsp" inside an "&nbsp;", which step 7 has removed
// before step 9 looks, and the blanks keep cuts from joining into new
// matches; so one walk that tries the three at each position and steps past
// each match finds exactly the matches of the three loops. Their final passes
// put three blanks at the start. Steps 10 and 11 (line feeds, carriage
// returns and tabs become blanks; runs of blanks become one) read the text
// once from left to right, so they run on the walk's output as it is made;
// step 12 then drops the leading blank of a text longer than 5 characters.
std::size_t RemoveEntitiesAndBlanks(std::string_view t, char* buffer, Pacer& pacer) {
  // "nbsp" in any case: four letters, so or-ing 0x20 into each byte folds
  // exactly A to Z (no other byte or-ed with 0x20 gives a lower-case letter).
  std::uint32_t nbsp, caseBits;
  std::memcpy(&nbsp, "nbsp", 4);
  std::memcpy(&caseBits, "\x20\x20\x20\x20", 4);
  const char* s = t.data();
  const std::size_t n = t.size();
  char* w = buffer;
  bool afterBlank = true;
  *w++ = ' ';  // the three blanks of the final passes, as one
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    bool entity = c == '&';
    if (n - i >= 4) {
      std::uint32_t word;
      std::memcpy(&word, s + i, 4);
      entity |= (word | caseBits) == nbsp;
    } else {
      entity |= MatchesAt(t, i, "nbsp");
    }
    if (entity) [[unlikely]] {
      std::size_t cut = 0;
      if (c == '&') {
        if (MatchesAt(t, i, "&nbsp;") || MatchesAt(t, i, "&copy;")) cut = 6;
      } else {
        cut = 4;
      }
      if (cut != 0) {
        *w = ' ';
        w += !afterBlank;
        afterBlank = true;
        i += cut;
        if (pacer.Cut()) return kStopped;
        continue;
      }
    }
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    *w = blank ? ' ' : c;
    w += !(blank && afterBlank);
    afterBlank = blank;
    ++i;
  }
  // Step 12: the text starts with a blank here, as the final passes left one.
  std::size_t size = static_cast<std::size_t>(w - buffer);
  if (size > 5) {
    std::memmove(buffer, buffer + 1, size - 1);
    --size;
  }
  return size;
}

}  // namespace

std::string ExtractTitle(std::string_view text) {
  const std::string lower = text::LowerAZ(text);
  const Pos p = text::FindExact(lower, "<title>", 1);
  const Pos start = p + 7;
  const Pos q = text::FindExact(lower, "</title>", start);
  if (q == 0) return {};
  const Pos end = std::min(q, start + kTitleMax);
  return text::Copy(text, start, end - start);
}

std::string ExtractMetaDescription(std::string_view text) {
  return ExtractMetaValue(text, "meta name=\"description\"");
}

std::string ExtractMetaKeywords(std::string_view text) {
  return ExtractMetaValue(text, "meta name=\"keywords\"");
}

std::string RemoveHtml(std::string_view text, const Interrupt& interrupt) {
  // What a stopped call returns: the emptied text plus the one blank that the
  // remaining loops' final passes leave at its start.
  constexpr std::string_view stopped = " ";
  if (interrupt.Stopped()) return std::string(stopped);
  Pacer pacer(interrupt);

  // One buffer for all steps after the first. Step 1 reads the text itself
  // and writes it kSlack - 1 characters into the buffer; each later step reads
  // the text where the previous one left it and writes it again from one
  // character earlier (when it puts a blank at the start) or from the same
  // place; the last step writes from the buffer's start. The buffer is left
  // uninitialised: every character is written before it is read.
  constexpr std::size_t kSlack = 8;
  const std::unique_ptr<char[]> buffer(new char[text.size() + kSlack]);
  char* const data = buffer.get();
  std::size_t begin = kSlack;
  std::size_t size = 0;
  const auto view = [&] { return std::string_view(data + begin, size); };

  // Runs one step that writes from `shift` characters before its input;
  // false when it saw a stop.
  const auto step = [&](std::size_t shift, auto&& run) {
    if (pacer.Stopped()) return false;
    const std::size_t made = run(data + begin - shift);
    if (made == kStopped) return false;
    begin -= shift;
    size = made;
    pacer.EndOfStep();
    return true;
  };

  if (!step(1, [&](char* out) { return RemoveTitleElements(text, out, pacer); }) ||
      !step(0, [&](char* out) { return RemoveDeclarations(view(), out, pacer); }) ||
      !step(1,
            [&](char* out) { return RemoveBlocks(view(), out, pacer, "<style", "</style", 1); }) ||
      !step(
          1,
          [&](char* out) { return RemoveBlocks(view(), out, pacer, "<script", "</script", 8); }) ||
      !step(1, [&](char* out) { return RemoveSelectBlocks(view(), out, pacer); })) {
    return std::string(stopped);
  }
  // StripTags has no stop test of its own; the next step's comes before it.
  size = StripTagsInto(view(), data + begin);
  // The entity loops' last pump comes after the last StopFlag test, so a stop
  // that arrives in it is no longer seen.
  if (!step(begin, [&](char* out) { return RemoveEntitiesAndBlanks(view(), out, pacer); })) {
    return std::string(stopped);
  }
  return std::string(data, size);
}

std::string StripTags(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(StripTagsInto(text, out.data()));
  return out;
}

std::string CollapseRuns(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i++];
    out += ch;
    if (ch == c) {
      while (i < text.size() && text[i] == c) ++i;
    }
  }
  return out;
}

}  // namespace quarvel
