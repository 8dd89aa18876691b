#pragma once
// An elastic pool of blocking worker threads: a job never waits for another
// to finish (a runtime start may hold a lock for half a minute), idle threads
// are reused, and threads idle for a while go away.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tovrin::desktop {

class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `job` on an idle worker, or on a new one when none is idle. Returns
  // the job's task number (for failure texts).
  std::uint64_t submit(std::function<void(std::uint64_t task)> job);

  std::size_t threads() const;

 private:
  void thread_loop();

  struct Job {
    std::uint64_t task;
    std::function<void(std::uint64_t)> run;
  };

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> next_task_{1};
};

}  // namespace tovrin::desktop
