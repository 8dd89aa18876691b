#include "desktop/dispatch/thread_pool.h"

#include <thread>

namespace tovrin::desktop {

ThreadPool::ThreadPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Jobs already started run to their end; nothing cancels a worker.
  all_gone_.wait(lock, [this] { return threads_ == 0; });
}

std::uint64_t ThreadPool::submit(std::function<void(std::uint64_t)> job) {
  const std::uint64_t task = next_task_.fetch_add(1);
  std::lock_guard lock(mutex_);
  queue_.push_back(Job{task, std::move(job)});
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
  } else {
    ++threads_;
    std::thread([this] { thread_loop(); }).detach();
  }
  return task;
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::thread_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run(job.task);  // jobs catch their own exceptions
    job.run = nullptr;
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) all_gone_.notify_all();
}

}  // namespace tovrin::desktop
