#include "dispatch/answers.h"
#include "harness/poll.h"

#include <chrono>

namespace tovrin::desktop {

class RecordingAnswer final : public Answer {
 public:
  RecordingAnswer(AnswerLog& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void resolve(std::string json) override { log_.record(tag_, {true, std::move(json)}); }
  void reject(std::string message) override { log_.record(tag_, {false, std::move(message)}); }

 private:
  AnswerLog& log_;
  std::string tag_;
};

std::unique_ptr<Answer> AnswerLog::channel(std::string tag) { return std::make_unique<RecordingAnswer>(*this, tag); }

void AnswerLog::record(const std::string& tag, Delivered d) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.tag == tag) {
      ++e.times;  // a second answer to one call is a fault the tests look for
      changed_.notify_all();
      return;
    }
  }
  entries_.push_back({tag, std::move(d), 1});
  changed_.notify_all();
}

std::vector<AnswerLog::Entry> AnswerLog::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entries_.size() >= count; });
  return entries_;
}

MainThreadStandIn::MainThreadStandIn() {
  thread_ = std::thread([queue = queue_] {
    std::unique_lock lock(queue->mutex);
    while (true) {
      queue->changed.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;
      auto job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  });
}

MainThreadStandIn::~MainThreadStandIn() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->changed.notify_all();
  }
  thread_.join();
}

MainThread MainThreadStandIn::poster() {
  return [queue = queue_](std::function<void()> job) {
    std::lock_guard lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
    queue->changed.notify_all();
  };
}

bool MainThreadStandIn::run(std::function<void()> job) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  poster()([done, job = std::move(job)] {
    job();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return done->changed.wait_for(lock, std::chrono::seconds(60), [&] { return done->done; });
}

bool wait_until(const std::function<bool()>& ready) {
  return testing::poll_until(ready, std::chrono::seconds(60), std::chrono::milliseconds(1));
}

std::optional<Delivered> call(CommandHandler& handler, std::string name, std::string args_json, bool bytes_payload) {
  AnswerLog log;
  CommandInvocation invocation{std::move(name), std::move(args_json), log.channel("call")};
  invocation.bytes_payload = bytes_payload;
  handler.dispatch(invocation);
  auto entries = log.wait_for(1);
  if (entries.empty()) return Delivered{false, "<no answer>"};
  return entries[0].delivered;
}

}  // namespace tovrin::desktop
