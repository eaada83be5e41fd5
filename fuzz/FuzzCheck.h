#pragma once

#include <cstdio>
#include <cstdlib>

/// A property of the code under fuzzing that must hold for every input; a broken one aborts, which
/// libFuzzer reports as a crash with the input that broke it.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
