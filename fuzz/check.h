#pragma once

// A property that every input must keep; a broken one stops the fuzzer with the input saved.

#include <cstdio>
#include <cstdlib>

#define VARNEL2_FUZZ_CHECK(condition)                                                       \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
