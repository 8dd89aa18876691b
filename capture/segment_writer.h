#pragma once
// Cuts one continuous stream of captured audio into files of about five
// seconds, "{label}-{counter:06}.caf", and marks each file that was written
// completely with an empty "{file}.ready" beside it. The transcriber takes a
// segment only once its marker exists, so a marker must never appear for a
// file that is incomplete or damaged.
//
// The writer knows nothing of capture or control files: it is handed timed
// buffers one at a time and stopped once at the end. It never fails to its
// caller; every failure is one line on its error output, and the next buffer
// tries again with the next number.
//
// Not thread-safe: `append` and `stop` must never overlap. The capture
// controller feeds each writer from one thread and stops it only after that
// thread is done with it.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/voice_activity.h"

namespace tovrin::capture {

// A media time as a rational number of seconds: value / timescale.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;

  double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
};

// Seconds from `from` to `to`, exact for times of one timescale.
double seconds_between(MediaTime from, MediaTime to);

// One buffer of captured audio. Empty samples mean the buffer's data is not
// ready (it is ignored); a rate or channel count of 0 means the stream has no
// usable description (the buffer costs a segment number and a message).
struct AudioBuffer {
  MediaTime time;  // presentation time of the first frame
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::span<const std::int16_t> samples;  // interleaved frames
};

// "interviewer-000001.caf": the counter in at least six digits.
std::string segment_file_name(std::string_view label, std::int64_t counter);

inline constexpr std::string_view kReadySuffix = ".ready";
// Cut at pauses, an empty "{file}.speech" appears the moment speech begins
// in the open segment, long before the segment is finished: whoever waits
// for a question to end learns at once that its speaker went on.
inline constexpr std::string_view kSpeechSuffix = ".speech";
inline constexpr double kDefaultSegmentSeconds = 5.0;

// Where segments end.
enum class CutRule {
  // At the first buffer `seconds` or more after the segment's first.
  every_seconds,
  // At the first pause (kPauseSeconds) once the segment holds
  // kShortestSegmentSeconds, never inside speech (a segment without speech
  // has no pause to end it); with no pause, at the
  // quietest 10 ms between kNearLimitSeconds before `seconds` and
  // kPastLimitSeconds after it, counted from the segment's first speech. A question then reaches the transcriber as
  // soon as its speaker stops, and is never cut inside a word.
  at_pauses,
};
inline constexpr double kShortestSegmentSeconds = 1.0;
inline constexpr double kNearLimitSeconds = 0.5;
inline constexpr double kPastLimitSeconds = 0.5;

// Where the writer's failure lines go (without their newline).
using LineSink = std::function<void(std::string_view line)>;

// Writes the line and a newline to `fd` in one write, so lines of several
// threads never interleave; failures are ignored.
void write_line(int fd, std::string_view line);
// write_line on standard error.
void write_error_line(std::string_view line);

class SegmentWriter {
 public:
  SegmentWriter(
      std::string label, std::filesystem::path directory, double seconds = kDefaultSegmentSeconds,
      LineSink errors = write_error_line, CutRule rule = CutRule::every_seconds
  );
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;
  // Finishes an open segment, as `stop` does.
  ~SegmentWriter();

  // Opens the first segment, rotates by the cut rule (every_seconds: when
  // the buffer starts `seconds` or more after the open segment did, and that
  // buffer opens the next one), and writes the samples. A buffer in another
  // format than the open segment's is dropped: its frames would be misread.
  // Cut at pauses, the samples reach the file in whole 10 ms frames, and
  // those after kNearLimitSeconds before the limit wait in memory until the
  // cut is known; every sample still lands in exactly one segment, in order.
  void append(const AudioBuffer& buffer);

  // Closes the open segment, if any, and writes its marker when every write
  // and the close succeeded. Returns once the marker is written.
  void stop();

  const std::string& label() const { return label_; }
  // Whether a segment failed for want of space on the disk: every later one
  // would fail the same way, so the capture must stop rather than go on
  // trying a new number with each buffer.
  bool out_of_space() const { return out_of_space_; }
  // The number of the last segment opened or attempted.
  std::int64_t counter() const { return counter_; }

 private:
  // The open segment's file and the stream format it was opened with.
  struct Input {
    std::filesystem::path path;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    sf_count_t frames = 0;
    bool failed = false;  // a write failed: the file is incomplete
  };

  void begin(const AudioBuffer& buffer);
  void finish();
  void write(std::span<const std::int16_t> samples, std::uint32_t channels);
  // The cut at pauses: buffers split into analysis frames.
  void append_cut_at_pauses(const AudioBuffer& buffer);
  void take_frame(const AudioBuffer& frame);
  void cut_at_quietest_held_frame();
  void mark_speech();
  void report(std::string_view line) const;
  void note_failure(int error);

  std::string label_;
  std::filesystem::path directory_;
  double seconds_;
  std::int64_t counter_ = 0;
  // Invariant: writer_, input_ and start_ are set together while a segment is
  // open and unset together otherwise.
  SNDFILE* writer_ = nullptr;
  std::optional<Input> input_;
  std::optional<MediaTime> start_;
  LineSink errors_;
  bool out_of_space_ = false;
  CutRule rule_;

  // Cut at pauses only. The stream's detector, the part of a frame not yet
  // complete, the open segment's length, and the frames waiting for the cut
  // near the limit with their levels.
  sidecar::VoiceActivity activity_;
  std::uint32_t stream_rate_ = 0;
  std::uint32_t stream_channels_ = 0;
  MediaTime partial_time_;
  std::vector<std::int16_t> partial_;
  std::int64_t segment_frames_ = 0;
  std::optional<std::int64_t> speech_from_;  // segment_frames_ when its speech began
  bool holding_ = false;
  std::vector<std::int16_t> held_;
  std::vector<double> held_levels_;
};

}  // namespace tovrin::capture
