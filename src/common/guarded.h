#pragma once
// A value that is only reached through its lock: the application-wide holders
// (the managed browser, the runtime's sidecars) are Guarded. The lock is a
// PoisonableMutex, so a holder whose update ended in an exception is broken
// for every later taker.

#include <optional>
#include <utility>

#include "common/lock.h"

namespace tovrin {

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(PoisonGuard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    PoisonGuard guard_;
    T* value_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Nothing when the lock is broken.
  std::optional<Access> lock() {
    auto guard = mutex_.lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), &value_);
  }

  bool broken() const { return mutex_.broken(); }
  void mark_broken() { mutex_.mark_broken(); }

 private:
  PoisonableMutex mutex_;
  T value_{};
};

}  // namespace tovrin
