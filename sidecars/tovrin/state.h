#pragma once
// The bridge's in-memory event store: a bounded FIFO of numbered events.
//
// Numbers are given out only by append, from 1, strictly increasing by 1;
// dropping the oldest events never lowers the counter, so a number is never
// reused within one run. Every operation takes the store's lock once, so a
// batch and its latest_sequence always agree.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sidecars/tovrin/protocol.h"

namespace tovrin::sidecar {

inline constexpr std::size_t kDefaultMaxEvents = 5000;
inline constexpr std::size_t kDefaultBatchLimit = 200;

// An event as stored: the record and its compact JSON, written once when it
// was appended so that polls only copy bytes.
struct StoredEvent {
  Event event;
  std::string json;
};

using StoredEventPtr = std::shared_ptr<const StoredEvent>;

struct StoredBatch {
  std::vector<StoredEventPtr> events;
  std::int64_t latest_sequence = 0;
};

class EventStore {
 public:
  explicit EventStore(std::size_t max_events = kDefaultMaxEvents);

  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  std::int64_t latest_sequence() const;

  // Numbers the input, gives it a new random id and keeps it, dropping the
  // oldest event when full. The input must already satisfy the protocol.
  StoredEventPtr append(EventInput input);

  // The stored events numbered above `after`, ascending, at most `limit` of
  // them, and the counter, read together.
  StoredBatch after(std::int64_t after, std::size_t limit = kDefaultBatchLimit) const;

  // Empties the store and restarts numbering from 1.
  void clear();

  std::size_t size() const;

 private:
  const std::size_t max_events_;
  mutable std::mutex mutex_;
  std::deque<StoredEventPtr> events_;  // ascending and contiguous sequences
  std::int64_t sequence_ = 0;
};

// The compact JSON of an EventBatch made of stored events.
std::string write_batch(const StoredBatch& batch);

}  // namespace tovrin::sidecar
