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

// The events kept in memory: a long interview's transcript and more; the
// oldest go first, as a page that polls has long had them.
inline constexpr std::size_t kDefaultMaxEvents = 5000;
// A poll that names no limit: a screenful of transcript at a time.
inline constexpr std::size_t kDefaultBatchLimit = 200;
// The store keeps at most this many bytes of events (as written) beside the
// count above: an event may be up to a request body, so the count alone would
// let the store grow to gigabytes.
inline constexpr std::size_t kDefaultMaxStoredBytes = 64u << 20;
// A batch's answer stops taking events at this size, whatever the limit
// asked: its latest_sequence tells the poller that more exist, and it asks
// again from the last event it got.
inline constexpr std::size_t kMaxBatchBytes = 8u << 20;

// An event as stored: its number, its id and its compact JSON, written once
// when it was appended so that polls only copy bytes. The record itself is
// not kept: its metadata as a tree would take several times the bytes of its
// JSON.
struct StoredEvent {
  std::int64_t sequence = 0;
  std::string id;
  std::string json;
};

using StoredEventPtr = std::shared_ptr<const StoredEvent>;

struct StoredBatch {
  std::vector<StoredEventPtr> events;
  std::int64_t latest_sequence = 0;
};

class EventStore {
 public:
  explicit EventStore(std::size_t max_events = kDefaultMaxEvents, std::size_t max_bytes = kDefaultMaxStoredBytes);

  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  std::int64_t latest_sequence() const;

  // Numbers the input, gives it a new random id and keeps it, dropping the
  // oldest events while the store holds more than its count or its bytes
  // (the new event itself is always kept). The input must already satisfy
  // the protocol.
  StoredEventPtr append(EventInput input);

  // The stored events numbered above `after`, ascending, at most `limit` of
  // them and no more than write_batch can write within `max_bytes` (but at
  // least one when any is there), and the counter, read together.
  StoredBatch after(std::int64_t after, std::size_t limit = kDefaultBatchLimit, std::size_t max_bytes = kMaxBatchBytes)
      const;

  // Empties the store and restarts numbering from 1.
  void clear();

  std::size_t size() const;
  // The bytes of the stored events' JSON.
  std::size_t bytes() const;

 private:
  const std::size_t max_events_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<StoredEventPtr> events_;  // ascending and contiguous sequences
  std::size_t bytes_ = 0;
  std::int64_t sequence_ = 0;
};

// The compact JSON of an EventBatch made of stored events.
std::string write_batch(const StoredBatch& batch);
// Its size in bytes, known without writing it.
std::size_t written_batch_bytes(const StoredBatch& batch);

}  // namespace tovrin::sidecar
