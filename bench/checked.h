#pragma once
// What the benchmark programs share: a step that must work or the figures
// mean nothing (its failure ends the program with the step's name), and
// elapsed milliseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/result.h"

namespace tovrin::bench {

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

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tovrin::bench
