#include "sidecars/tovrin/runner/backlog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tovrin::sidecar::runner {

namespace {

// One decimal is what a reader needs of a delay, and keeps the figure
// stable in the event.
double one_decimal(double seconds) { return std::round(std::max(seconds, 0.0) * 10.0) / 10.0; }

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::max(seconds, 0.0));
  return buffer;
}

constexpr std::array<std::string_view, 5> kSizes = {"tiny", "base", "small", "medium", "large"};

// The size's rank and the rest of the name after it ("small.en-q5_1": 2,
// ".en-q5_1"); none for a name that starts with no known size.
std::optional<std::pair<std::size_t, std::string_view>> size_of(std::string_view name) {
  for (std::size_t rank = 0; rank < kSizes.size(); ++rank) {
    const std::string_view size = kSizes[rank];
    if (name.starts_with(size) && (name.size() == size.size() || name[size.size()] == '.' || name[size.size()] == '-'))
      return std::pair{rank, name.substr(size.size())};
  }
  return std::nullopt;
}

}  // namespace

std::optional<StatusNotice> BacklogReport::update(
    double backlog_seconds, bool at_post, Clock::time_point now,
    const std::function<std::optional<std::string>()>& smaller_model
) {
  if (behind_ && at_post && backlog_seconds <= kBacklogRecoveredSeconds) {
    behind_ = false;
    json::Value metadata = json::Value::object();
    metadata[std::string(kBacklogKey)] = one_decimal(backlog_seconds);
    return StatusNotice{"Transcription recovered: back to real time", std::move(metadata)};
  }
  if (backlog_seconds <= kBacklogWarnSeconds) return std::nullopt;
  if (behind_ && now - last_warning_ < kBacklogRepeat) return std::nullopt;
  behind_ = true;
  last_warning_ = now;
  json::Value metadata = json::Value::object();
  metadata[std::string(kBacklogKey)] = one_decimal(backlog_seconds);
  metadata[std::string(kWarningKey)] = true;
  std::string text = "Transcription is " + seconds_text(backlog_seconds) + " s behind the conversation";
  if (auto smaller = smaller_model()) {
    text += ": " + *smaller + ", a smaller speech model, is installed; choose it in Device runtime";
    metadata[std::string(kSmallerModelKey)] = *smaller;
  } else if (auto download = smaller_model_to_download(model_)) {
    text += ": a smaller speech model would keep up; download " + *download + " in Device runtime, \"Speech models\"";
    metadata[std::string(kDownloadModelKey)] = *download;
  } else {
    text += ": a smaller speech model would keep up";
  }
  return StatusNotice{std::move(text), std::move(metadata)};
}

StatusNotice skipped_notice(std::span<const std::string> names, double seconds, double backlog_seconds) {
  json::Value metadata = json::Value::object();
  json::Value list = json::Value::array();
  for (const std::string& name : names) list.push_back(name);
  metadata[std::string(kSkippedAudioKey)] = std::move(list);
  metadata[std::string(kSkippedSecondsKey)] = one_decimal(seconds);
  metadata[std::string(kBacklogKey)] = one_decimal(backlog_seconds);
  metadata[std::string(kWarningKey)] = true;
  return StatusNotice{
      "Candidate audio left untranscribed to keep up with the interviewer: " + seconds_text(seconds) +
          " s, kept in the recording",
      std::move(metadata)};
}

std::optional<std::string> next_smaller_model(std::string_view current, std::span<const std::string> installed) {
  const auto mine = size_of(current);
  if (!mine) return std::nullopt;
  std::optional<std::string> best;
  std::size_t best_rank = 0;
  bool best_same_rest = false;
  for (const std::string& name : installed) {
    const auto theirs = size_of(name);
    if (!theirs || theirs->first >= mine->first) continue;
    const bool same_rest = theirs->second == mine->second;
    const bool better =
        !best || theirs->first > best_rank ||
        (theirs->first == best_rank && (same_rest > best_same_rest || (same_rest == best_same_rest && name < *best)));
    if (better) {
      best = name;
      best_rank = theirs->first;
      best_same_rest = same_rest;
    }
  }
  return best;
}

std::optional<std::string> smaller_model_to_download(std::string_view current) {
  // The published files come in these sizes only.
  constexpr std::size_t kLargestPublished = 2;  // "small"
  const auto mine = size_of(current);
  if (!mine || mine->first == 0 || mine->first - 1 > kLargestPublished) return std::nullopt;
  return std::string(kSizes[mine->first - 1]) + std::string(mine->second);
}

}  // namespace tovrin::sidecar::runner
