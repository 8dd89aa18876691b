#pragma once
// How far the transcriber is behind the conversation, and when the page is
// told: a model too big for the machine (or a machine busy with a call and a
// browser) falls further behind with every question, and the user must see
// that within seconds and be offered a smaller model, not find out when the
// questions stop coming.
//
// The figure is the age of the oldest audio not yet posted: at a post, how
// late that window's oldest segment came out; between posts, how long the
// oldest waiting segment has waited. Audio older than the run's start counts
// from the start (a transcriber started on an old folder is not behind by
// the folder's age). Pure, the clock given by the caller.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace tovrin::sidecar::runner {

// Behind by more than this, the page is told.
inline constexpr double kBacklogWarnSeconds = 5.0;
// Told again, with the new figure, at most this often while still behind.
inline constexpr std::chrono::seconds kBacklogRepeat{15};
// A post at most this late ends the warning.
inline constexpr double kBacklogRecoveredSeconds = 3.0;

// Metadata keys of the runner_status events below: the figure in seconds
// (one decimal), the smaller installed model offered, the candidate's
// segments left unheard and their length. "warning" makes the page show the
// text as an alert.
inline constexpr std::string_view kBacklogKey = "backlog_seconds";
inline constexpr std::string_view kSmallerModelKey = "smaller_model";
// The smaller model named for download when none is installed.
inline constexpr std::string_view kDownloadModelKey = "download_model";
inline constexpr std::string_view kSkippedAudioKey = "skipped_audio";
inline constexpr std::string_view kSkippedSecondsKey = "skipped_seconds";
inline constexpr std::string_view kWarningKey = "warning";

struct StatusNotice {
  std::string text;
  json::Value metadata;
};

class BacklogReport {
 public:
  using Clock = std::chrono::steady_clock;

  // `model`: the one the run uses, whose smaller form a warning names for
  // download when no smaller one is installed.
  explicit BacklogReport(std::string model = {}) : model_(std::move(model)) {}

  // A figure measured at `now`; `at_post` when it is a post's lateness (only
  // a post ends a warning: an empty queue says nothing of how late the next
  // question will be). Answers the notice to post, if any; `smaller_model`
  // is asked only when a warning is due.
  std::optional<StatusNotice> update(
      double backlog_seconds, bool at_post, Clock::time_point now,
      const std::function<std::optional<std::string>()>& smaller_model
  );

  bool behind() const { return behind_; }

 private:
  std::string model_;
  bool behind_ = false;
  Clock::time_point last_warning_{};
};

// The notice for the candidate's segments left untranscribed.
StatusNotice skipped_notice(std::span<const std::string> names, double seconds, double backlog_seconds);

// Of the installed model names (as `--model` takes them), the largest of a
// smaller size than `current` (tiny < base < small < medium < large by the
// name's start), preferring the one named as `current` is after its size
// ("small.en-q5_1" offers "base.en-q5_1" over "base.en"). None when no
// smaller one is installed or `current`'s size is not known.
std::optional<std::string> next_smaller_model(std::string_view current, std::span<const std::string> installed);

// The model of the next smaller size that is published for download, named
// as `current` is after its size ("small.en-q5_1" gives "base.en-q5_1");
// none for the smallest, and where no published size is smaller by one.
std::optional<std::string> smaller_model_to_download(std::string_view current);

}  // namespace tovrin::sidecar::runner
