#pragma once

// HTML removal written pass by pass, as the loops read: every pass searches
// the whole text again from its first character, cuts, inserts its blank and
// pumps. Quadratic, so only for small texts: the tests and the fuzzer check
// the linear RemoveHtml against it.

#include <string>
#include <string_view>

#include "analysis/Interrupt.h"
#include "base/TextSearch.h"

namespace quarvel::literal {

inline std::string StripTags(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\n') continue;
    if (t[i] == '<') {
      while (i < t.size() && t[i] != '>') ++i;
      continue;  // at the ">" (skipped by ++i) or past the end
    }
    out += t[i] == '\r' ? ' ' : t[i];
  }
  return out;
}

inline std::string CollapseRuns(std::string_view t, char c) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    out += t[i];
    if (t[i] == c) {
      while (i + 1 < t.size() && t[i + 1] == c) ++i;
    }
  }
  return out;
}

inline std::string RemoveHtml(std::string_view text, const Interrupt& interrupt = {}) {
  using namespace quarvel::text;
  std::string t(text);
  Pos p = 0, q = 0, e = 0;
  const auto beforePass = [&] {
    if (interrupt.Stopped()) t.clear();
  };

  // 1. Title elements.
  do {
    beforePass();
    p = Find(t, "<title>", 1);
    q = Find(t, "</title>", p + 7);
    if (p > 0) {
      if (q > 0)
        Delete(t, p, q + 7 - p + 1);
      else
        Delete(t, p, 1);
    }
    Insert(t, " ", p);
    interrupt.Pump();
  } while (p != 0);

  // 2. Declarations and comments.
  do {
    beforePass();
    p = FindExact(t, "<!", 1);
    if (p > 0) {
      q = FindExact(t, ">", p + 2);
      if (q > 0) {
        Delete(t, p, q - p + 1);
        Insert(t, " ", p);
      } else {
        Delete(t, p, 2);
      }
    }
    interrupt.Pump();
  } while (p != 0);

  // 3. Style blocks.
  do {
    beforePass();
    p = Find(t, "<style", 1);
    q = Find(t, "</style", p + 1);
    e = q > 0 ? FindExact(t, ">", q + 1) : FindExact(t, ">", p + 1);
    if (p > 0) {
      if (e > 0)
        Delete(t, p, e - p + 1);
      else
        Delete(t, p, 6);
    }
    Insert(t, " ", p);
    interrupt.Pump();
  } while (p != 0);

  // 4. Script blocks.
  do {
    beforePass();
    p = Find(t, "<script", 1);
    q = Find(t, "</script", p + 1);
    e = q > 0 ? FindExact(t, ">", q + 8) : Find(t, ">", p + 1);
    if (p > 0) {
      if (e > 0)
        Delete(t, p, e - p + 1);
      else
        Delete(t, p, 7);
    }
    Insert(t, " ", p);
    interrupt.Pump();
  } while (p != 0);

  // 5. Select blocks.
  do {
    beforePass();
    p = Find(t, "<select", 1);
    q = Find(t, "</select>", p + 1);
    if (p > 0) {
      if (q > 0)
        Delete(t, p, q + 8 - p + 1);
      else
        Delete(t, p, 7);
    }
    Insert(t, " ", p);
    interrupt.Pump();
  } while (p != 0);

  // 6.
  t = literal::StripTags(t);

  // 7 to 9.
  for (std::string_view entity : {"&nbsp;", "&copy;", "nbsp"}) {
    do {
      beforePass();
      p = Find(t, entity, 1);
      if (p > 0) Delete(t, p, static_cast<Pos>(entity.size()));
      Insert(t, " ", p);
      interrupt.Pump();
    } while (p != 0);
  }

  // 10 to 12.
  t = ReplaceAll(t, "\n", " ");
  t = ReplaceAll(t, "\r", " ");
  t = ReplaceAll(t, "\t", " ");
  t = literal::CollapseRuns(t, ' ');
  if (t.size() > 5) {
    while (!t.empty() && t[0] == ' ') Delete(t, 1, 1);
  }
  return t;
}

}  // namespace quarvel::literal
