#include "sidecars/tovrin/state.h"

#include <algorithm>
#include <charconv>

#include "common/random.h"

namespace tovrin::sidecar {
namespace {

void append_integer(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace

EventStore::EventStore(std::size_t max_events) : max_events_(std::max<std::size_t>(max_events, 1)) {}

std::int64_t EventStore::latest_sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

StoredEventPtr EventStore::append(EventInput input) {
  // Everything but the number is built outside the lock; the number and the
  // last bytes of the JSON are added under it, in the order appends take it.
  auto stored = std::make_shared<StoredEvent>();
  stored->event.input = std::move(input);
  stored->event.id = random::uuid_v4();
  write_event_without_sequence(stored->json, stored->event.input, stored->event.id);
  stored->json.reserve(stored->json.size() + 24);

  // The event a full store drops is freed after the lock is let go, so
  // other appends and polls do not wait for it.
  StoredEventPtr dropped;
  std::lock_guard lock(mutex_);
  const std::int64_t sequence = sequence_ + 1;
  stored->event.sequence = sequence;
  append_integer(stored->json, sequence);
  stored->json += '}';
  events_.push_back(stored);
  if (events_.size() > max_events_) {
    dropped = std::move(events_.front());
    events_.pop_front();
  }
  sequence_ = sequence;
  return stored;
}

StoredBatch EventStore::after(std::int64_t after, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  StoredBatch batch;
  batch.latest_sequence = sequence_;
  if (events_.empty() || after >= sequence_ || limit == 0) return batch;
  // Stored sequences are contiguous, so the first one above `after` is found
  // by arithmetic rather than by a scan.
  const std::int64_t first = events_.front()->event.sequence;
  const std::size_t start = after < first ? 0 : static_cast<std::size_t>(after - first + 1);
  const std::size_t count = std::min(limit, events_.size() - start);
  batch.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(start),
                      events_.begin() + static_cast<std::ptrdiff_t>(start + count));
  return batch;
}

void EventStore::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  sequence_ = 0;
}

std::size_t EventStore::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::string write_batch(const StoredBatch& batch) {
  std::size_t size = 64;
  for (const auto& event : batch.events) size += event->json.size() + 1;
  std::string out;
  out.reserve(size);
  out += "{\"api_version\":\"";
  out += kApiVersion;
  out += "\",\"events\":[";
  for (std::size_t i = 0; i < batch.events.size(); ++i) {
    if (i) out += ',';
    out += batch.events[i]->json;
  }
  out += "],\"latest_sequence\":";
  append_integer(out, batch.latest_sequence);
  out += '}';
  return out;
}

}  // namespace tovrin::sidecar
