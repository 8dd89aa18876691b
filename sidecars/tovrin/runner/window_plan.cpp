#include "sidecars/tovrin/runner/window_plan.h"

#include <algorithm>
#include <cmath>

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

std::vector<speech::Transcript> split_by_part(const speech::Transcript& joined, std::span<const double> offsets) {
  std::vector<speech::Transcript> parts(offsets.size());
  if (offsets.empty()) return parts;
  for (const speech::Segment& segment : joined.segments) {
    const double middle = (segment.start + segment.end) / 2;
    // The last part starting at or before the middle (the first when the
    // middle lies before every part, which only a zero offset allows).
    const auto after = std::ranges::upper_bound(offsets, middle);
    const std::size_t part = after == offsets.begin() ? 0 : static_cast<std::size_t>(after - offsets.begin()) - 1;
    speech::Segment moved = segment;
    moved.start -= offsets[part];
    moved.end -= offsets[part];
    parts[part].text += moved.text;
    parts[part].segments.push_back(std::move(moved));
  }
  return parts;
}

}  // namespace tovrin::sidecar::runner
