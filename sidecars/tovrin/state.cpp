#include "sidecars/tovrin/state.h"

#include <algorithm>
#include <charconv>

#include "common/random.h"

namespace tovrin::sidecar {
namespace {

void append_number(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

constexpr std::string_view kBatchHead = "{\"api_version\":\"1\",\"events\":[";
constexpr std::string_view kBatchTail = "],\"latest_sequence\":";
// A batch's bytes besides its events: the head, the tail, the counter and
// the closing brace.
std::size_t batch_frame_bytes(std::int64_t latest_sequence) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, latest_sequence);
  return kBatchHead.size() + kBatchTail.size() + static_cast<std::size_t>(end - buf) + 1;
}
static_assert(kApiVersion == "1");

}  // namespace

EventStore::EventStore(std::size_t max_events, std::size_t max_bytes)
    : max_events_(std::max<std::size_t>(max_events, 1)), max_bytes_(max_bytes) {}

std::int64_t EventStore::latest_sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

StoredEventPtr EventStore::append(EventInput input) {
  // Everything but the number is built outside the lock; the number and the
  // last bytes of the JSON are added under it, in the order appends take it.
  auto stored = std::make_shared<StoredEvent>();
  stored->id = random::uuid_v4();
  // Written where it may grow to twice its size, then kept in room of its
  // own size (and the number's), so the store's bytes are its memory.
  std::string written;
  write_event_without_sequence(written, input, stored->id);
  stored->json.reserve(written.size() + 24);
  stored->json += written;

  // The events a full store drops are freed after the lock is let go, so
  // other appends and polls do not wait for them.
  std::vector<StoredEventPtr> dropped;
  std::lock_guard lock(mutex_);
  const std::int64_t sequence = sequence_ + 1;
  stored->sequence = sequence;
  append_number(stored->json, sequence);
  stored->json += '}';
  events_.push_back(stored);
  bytes_ += stored->json.size();
  while (events_.size() > 1 && (events_.size() > max_events_ || bytes_ > max_bytes_)) {
    bytes_ -= events_.front()->json.size();
    dropped.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  sequence_ = sequence;
  return stored;
}

StoredBatch EventStore::after(std::int64_t after, std::size_t limit, std::size_t max_bytes) const {
  std::lock_guard lock(mutex_);
  StoredBatch batch;
  batch.latest_sequence = sequence_;
  if (events_.empty() || after >= sequence_ || limit == 0) return batch;
  // Stored sequences are contiguous, so the first one above `after` is found
  // by arithmetic rather than by a scan.
  const std::int64_t first = events_.front()->sequence;
  const std::size_t start = after < first ? 0 : static_cast<std::size_t>(after - first + 1);
  const std::size_t most = std::min(limit, events_.size() - start);
  std::size_t count = 0;
  std::size_t size = batch_frame_bytes(sequence_);
  for (; count < most; ++count) {
    size += events_[start + count]->json.size() + (count > 0 ? 1 : 0);
    if (count > 0 && size > max_bytes) break;
  }
  batch.events.assign(
      events_.begin() + static_cast<std::ptrdiff_t>(start), events_.begin() + static_cast<std::ptrdiff_t>(start + count)
  );
  return batch;
}

void EventStore::clear() {
  std::vector<StoredEventPtr> dropped;
  std::lock_guard lock(mutex_);
  dropped.assign(events_.begin(), events_.end());
  events_.clear();
  bytes_ = 0;
  sequence_ = 0;
}

std::size_t EventStore::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t EventStore::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t written_batch_bytes(const StoredBatch& batch) {
  std::size_t size = batch_frame_bytes(batch.latest_sequence);
  for (std::size_t i = 0; i < batch.events.size(); ++i) size += batch.events[i]->json.size() + (i > 0 ? 1 : 0);
  return size;
}

std::string write_batch(const StoredBatch& batch) {
  std::string out;
  out.reserve(written_batch_bytes(batch));
  out += kBatchHead;
  for (std::size_t i = 0; i < batch.events.size(); ++i) {
    if (i) out += ',';
    out += batch.events[i]->json;
  }
  out += kBatchTail;
  append_number(out, batch.latest_sequence);
  out += '}';
  return out;
}

}  // namespace tovrin::sidecar
