#pragma once
// An answer channel for tests that records what the dispatcher delivered.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Runs one call through `handler` and waits for its answer.
std::optional<Delivered> call(CommandHandler& handler, std::string name, std::string args_json,
                              bool bytes_payload = false);

}  // namespace tovrin::desktop
