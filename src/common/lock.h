#pragma once
// A mutex that remembers when a holder left by an exception. From then on the
// lock is broken: every later taker is told so instead of entering, because
// the data it guards may be half-updated.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace tovrin {

class PoisonableMutex;

// Held lock. If the holder's scope unwinds through an exception the mutex
// becomes broken for good.
class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept : mutex_(other.mutex_), exceptions_(other.exceptions_) {
    other.mutex_ = nullptr;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard& operator=(PoisonGuard&&) = delete;
  ~PoisonGuard();

 private:
  friend class PoisonableMutex;
  explicit PoisonGuard(PoisonableMutex* mutex) : mutex_(mutex), exceptions_(std::uncaught_exceptions()) {}
  PoisonableMutex* mutex_;
  int exceptions_;
};

class PoisonableMutex {
 public:
  // The guard, or nothing when the lock is broken.
  std::optional<PoisonGuard> lock() {
    mutex_.lock();
    if (broken_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      return std::nullopt;
    }
    return PoisonGuard(this);
  }

  bool broken() const { return broken_.load(std::memory_order_acquire); }

  // For holders that detect a half-finished update without an exception.
  void mark_broken() { broken_.store(true, std::memory_order_release); }

 private:
  friend class PoisonGuard;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

inline PoisonGuard::~PoisonGuard() {
  if (!mutex_) return;
  if (std::uncaught_exceptions() > exceptions_) mutex_->mark_broken();
  mutex_->mutex_.unlock();
}

}  // namespace tovrin
