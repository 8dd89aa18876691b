#pragma once
// Cleanup that every early exit of a function shares: the guard runs it when
// the scope is left, unless the work got far enough to call dismiss(). One
// guard in place of a copy of the cleanup before each `return fail(...)` (and
// each TRY) means a new exit cannot forget it.

#include <utility>

namespace tovrin {

template <typename Cleanup>
class [[nodiscard]] FailureGuard {
 public:
  explicit FailureGuard(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
  FailureGuard(const FailureGuard&) = delete;
  FailureGuard& operator=(const FailureGuard&) = delete;
  ~FailureGuard() {
    if (armed_) cleanup_();
  }

  // The work succeeded: leaving the scope no longer cleans up.
  void dismiss() { armed_ = false; }

 private:
  Cleanup cleanup_;
  bool armed_ = true;
};

}  // namespace tovrin
