#include "sidecars/tovrin/runner/window_plan.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovrin::sidecar::runner {

namespace {

// Segments of `speaker` from `waiting`, oldest first, leaving out `skipped`,
// while one window holds them (the first always).
std::vector<std::size_t> fill_window(
    std::span<const WaitingSegment> waiting, Speaker speaker, const std::vector<bool>& skipped
) {
  std::vector<std::size_t> take;
  double used = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (skipped[i] || waiting[i].speaker != speaker) continue;
    const double needed = (take.empty() ? 0.0 : kJoinGapSeconds) + waiting[i].seconds;
    if (!take.empty() && used + needed > kWindowSeconds) break;
    used += needed;
    take.push_back(i);
  }
  return take;
}

}  // namespace

WindowPlan plan_window(std::span<const WaitingSegment> waiting) {
  WindowPlan plan;
  std::vector<bool> skipped(waiting.size(), false);
  const bool interviewer_waits =
      std::ranges::any_of(waiting, [](const WaitingSegment& s) { return s.speaker == Speaker::interviewer; });
  if (interviewer_waits) {
    plan.take = fill_window(waiting, Speaker::interviewer, skipped);
    return plan;
  }
  // The newest of the candidate's audio is kept up to the limit; what is
  // older than that is the backlog that would never be caught up.
  // The newest is always kept, however long.
  double kept = 0;
  for (std::size_t i = waiting.size(); i-- > 0;) {
    if (waiting[i].speaker != Speaker::candidate) continue;
    skipped[i] = kept > 0 && kept + waiting[i].seconds > kCandidateBacklogSeconds;
    kept += waiting[i].seconds;
  }
  for (std::size_t i = 0; i < waiting.size(); ++i)
    if (skipped[i]) plan.skip.push_back(i);
  const auto first = std::ranges::find(skipped, false);
  if (first == skipped.end()) return plan;
  plan.take = fill_window(waiting, waiting[static_cast<std::size_t>(first - skipped.begin())].speaker, skipped);
  return plan;
}

std::vector<double> part_offsets(std::span<const double> part_seconds) {
  std::vector<double> offsets;
  offsets.reserve(part_seconds.size());
  double at = 0;
  for (const double seconds : part_seconds) {
    offsets.push_back(at);
    at += seconds + kJoinGapSeconds;
  }
  return offsets;
}

std::vector<float> join_parts(std::span<const std::vector<float>* const> parts, int rate) {
  const auto gap = static_cast<std::size_t>(std::lround(kJoinGapSeconds * rate));
  std::size_t total = 0;
  for (const auto* part : parts) total += part->size();
  std::vector<float> joined;
  joined.reserve(total + gap * parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.insert(joined.end(), gap, 0.0f);
    joined.insert(joined.end(), parts[i]->begin(), parts[i]->end());
  }
  return joined;
}

SharedText share_by_part(const speech::Transcript& joined, std::span<const double> part_seconds) {
  SharedText shared;
  const std::size_t count = part_seconds.size();
  shared.parts.resize(count);
  shared.carrier.resize(count);
  for (std::size_t p = 0; p < count; ++p) shared.carrier[p] = p;
  if (count == 0) return shared;
  const std::vector<double> offsets = part_offsets(part_seconds);
  // The parts [first, last] each segment belongs to.
  struct Span {
    std::size_t first, last;
  };
  std::vector<Span> spans;
  spans.reserve(joined.segments.size());
  // bound[p]: part p and part p + 1 share a segment.
  std::vector<bool> bound(count, false);
  for (const speech::Segment& segment : joined.segments) {
    std::optional<Span> span;
    for (std::size_t p = 0; p < count; ++p) {
      const bool overlaps = segment.end > offsets[p] && segment.start < offsets[p] + part_seconds[p];
      if (!overlaps) continue;
      if (!span) span = Span{p, p};
      span->last = p;
    }
    if (!span) {
      // In a gap, before the first part or after the last: the last part
      // starting at or before its middle (the first when none does).
      const double middle = (segment.start + segment.end) / 2;
      const auto after = std::ranges::upper_bound(offsets, middle);
      const std::size_t p = after == offsets.begin() ? 0 : static_cast<std::size_t>(after - offsets.begin()) - 1;
      span = Span{p, p};
    }
    for (std::size_t p = span->first; p < span->last; ++p) bound[p] = true;
    spans.push_back(*span);
  }
  for (std::size_t p = count; p-- > 0;)
    if (p + 1 < count && bound[p]) shared.carrier[p] = shared.carrier[p + 1];
  for (std::size_t s = 0; s < joined.segments.size(); ++s) {
    const std::size_t part = shared.carrier[spans[s].last];
    speech::Segment moved = joined.segments[s];
    moved.start -= offsets[part];
    moved.end -= offsets[part];
    shared.parts[part].text += moved.text;
    shared.parts[part].segments.push_back(std::move(moved));
  }
  return shared;
}

}  // namespace tovrin::sidecar::runner
