// The fuzz targets' checks: one that does not hold ends the run as a crash, so libFuzzer
// keeps the input, and says which check it was.
#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts with the file, line and text of a check that does not hold.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
