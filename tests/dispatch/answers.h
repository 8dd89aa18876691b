#pragma once
// An answer channel for tests that records what the dispatcher delivered,
// and a thread that stands in for the window's main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/command_handler.h"

namespace tovrin::desktop {

struct Delivered {
  bool ok = false;
  std::string text;  // JSON text or the rejection message
  bool operator==(const Delivered&) const = default;
};

// Collects answers of many calls in the order they arrived.
class AnswerLog {
 public:
  struct Entry {
    std::string tag;
    Delivered delivered;
    int times = 0;
  };

  std::unique_ptr<Answer> channel(std::string tag);

  // Waits until `count` answers arrived (at most 60 s).
  std::vector<Entry> wait_for(std::size_t count);

 private:
  friend class RecordingAnswer;
  void record(const std::string& tag, Delivered d);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// One thread running the jobs handed to it in order, as the GTK main loop
// runs what is posted to it.
class MainThreadStandIn {
 public:
  MainThreadStandIn();
  ~MainThreadStandIn();  // runs what was handed over, then ends
  MainThreadStandIn(const MainThreadStandIn&) = delete;
  MainThreadStandIn& operator=(const MainThreadStandIn&) = delete;

  MainThread poster();
  std::thread::id id() const { return thread_.get_id(); }
  // Runs `job` there and waits for it to finish (at most 60 s): false when it
  // did not, the thread being held by something else.
  bool run(std::function<void()> job);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

// Waits until `ready` holds, looking again every millisecond for at most 60 s.
bool wait_until(const std::function<bool()>& ready);

// Runs one call through `handler` and waits for its answer.
std::optional<Delivered> call(
    CommandHandler& handler, std::string name, std::string args_json, bool bytes_payload = false
);

}  // namespace tovrin::desktop
