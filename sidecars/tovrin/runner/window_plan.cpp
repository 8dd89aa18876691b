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

void InterviewerSpeech::began(std::string audio, WallTime began, SteadyTime seen, WallTime written_until) {
  run_began_ = run_began_for(began, written_until);
  heard_until_ = std::max(heard_until_, began);
  open_.emplace(std::move(audio), Open{seen, began});
}

bool InterviewerSpeech::taken(const std::string& audio) { return open_.erase(audio) > 0; }

void InterviewerSpeech::heard_until(WallTime audio_end) { heard_until_ = std::max(heard_until_, audio_end); }

bool InterviewerSpeech::speaking(SteadyTime now) {
  std::erase_if(open_, [&](const auto& open) { return now - open.second.seen > kQuestionHoldLimit; });
  return !open_.empty();
}

std::vector<std::string> InterviewerSpeech::open() const {
  std::vector<std::string> names;
  for (const auto& [audio, open] : open_) names.push_back(audio);
  return names;
}

InterviewerSpeech::WallTime InterviewerSpeech::run_began_for(WallTime began, WallTime written_until) const {
  // Every marker's start is already in heard_until_; the open segments were
  // last written as their audio was captured.
  const WallTime until = std::max(heard_until_, written_until);
  return speech_continues(began, until) ? std::min(run_began_, began) : began;
}

bool InterviewerSpeech::goes_on_from(WallTime ended) const {
  return std::ranges::any_of(open_, [&](const auto& open) { return speech_continues(open.second.began, ended); });
}

bool speech_continues(std::chrono::system_clock::time_point began, std::chrono::system_clock::time_point ended) {
  return began <= ended + kContinuation;
}

bool WindowStop::gives_way(
    std::optional<std::chrono::system_clock::time_point> began, const InterviewerSpeech& speech,
    std::chrono::system_clock::time_point written_until, std::chrono::system_clock::time_point now
) const {
  switch (rule) {
    case Rule::never: return false;
    case Rule::question_goes_on: return began && speech_continues(*began, window_end);
    case Rule::question_begins:
      // The candidate's window gives way to a question, not to the next
      // stretch of a talk.
      return !began || now - speech.run_began_for(*began, written_until) < kCandidateHoldLimit;
  }
  return false;
}

namespace {

bool interviewer_held_full(std::span<const WaitingSegment> waiting) {
  double seconds = 0;
  for (const WaitingSegment& segment : waiting)
    if (segment.speaker == Speaker::interviewer) seconds += segment.seconds;
  return seconds >= kQuestionHoldSeconds;
}

// Whether the interviewer's waiting question goes on in a segment not
// finished yet, and may still wait for it.
bool question_goes_on(
    std::span<const WaitingSegment> waiting, InterviewerSpeech& speech, std::chrono::steady_clock::time_point now
) {
  if (!speech.speaking(now) || interviewer_held_full(waiting)) return false;
  std::optional<std::chrono::system_clock::time_point> last_end;
  for (const WaitingSegment& segment : waiting)
    if (segment.speaker == Speaker::interviewer)
      last_end = std::max(last_end.value_or(segment.audio_end), segment.audio_end);
  return last_end && speech.goes_on_from(*last_end);
}

// Whether the candidate's audio waits: the interviewer speaks, and has not
// spoken on for longer than a question.
bool candidate_held(
    InterviewerSpeech& speech, std::chrono::system_clock::time_point now,
    std::chrono::steady_clock::time_point steady_now
) {
  return speech.speaking(steady_now) && now - speech.run_began() < kCandidateHoldLimit;
}

}  // namespace

std::optional<Window> next_window(
    std::span<const WaitingSegment> waiting, InterviewerSpeech& speech, std::chrono::system_clock::time_point now,
    std::chrono::steady_clock::time_point steady_now, bool stopping
) {
  if (waiting.empty()) return std::nullopt;
  if (!stopping) {
    const bool held = waiting.front().speaker == Speaker::interviewer ? question_goes_on(waiting, speech, steady_now)
                                                                      : candidate_held(speech, now, steady_now);
    if (held) return std::nullopt;
  }
  Window window;
  window.plan = plan_window(waiting);
  const bool question = waiting[window.plan.take.front()].speaker == Speaker::interviewer;
  window.stop.window_end = waiting[window.plan.take.back()].audio_end;
  if (!question || !interviewer_held_full(waiting))
    window.stop.rule = question ? WindowStop::Rule::question_goes_on : WindowStop::Rule::question_begins;
  return window;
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
