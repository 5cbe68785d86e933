#pragma once

// Helpers shared by the fuzzers (header-only: every fuzz/*.cpp is a fuzzer
// executable of its own).

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with the line and the text of a condition that does not
// hold, so the crash report says which property broke.
#define Check(condition)                                                         \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                              \
    }                                                                            \
  } while (false)
