#pragma once
// Benchmarks stop at the first failure of what they set up or measure: a
// figure of a run that failed halfway would mislead.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/result.h"

namespace tovrin::bench {

// The value, or the failure on standard error and exit status 1.
template <typename T>
T checked(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

inline void checked(Status status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
    std::exit(1);
  }
}

}  // namespace tovrin::bench
