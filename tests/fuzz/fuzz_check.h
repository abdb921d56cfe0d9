// What a fuzz driver asserts besides "no crash, no leak, no undefined
// behaviour": a promise the code under test makes to its callers. A broken
// one aborts with its text, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qor_fuzz {

inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
    std::abort();
}

}  // namespace qor_fuzz
