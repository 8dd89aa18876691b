#include "capture/segment_writer.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <algorithm>
#include <utility>

#include "common/private_files.h"
#include "common/proc.h"

namespace tovrin::capture {
namespace {

// The container of every segment: CAF holding 16-bit little-endian PCM.
constexpr int kSegmentFormat = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;

std::filesystem::path marker_path(const std::filesystem::path& segment) {
  std::filesystem::path marker = segment;
  marker += kReadySuffix;
  return marker;
}

// An empty marker file, replacing any earlier one.
bool create_marker(const std::filesystem::path& path) {
  const int fd = open_private_file(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// Less than this left on the disk holds no segment worth writing.
constexpr std::uint64_t kLowSpaceBytes = 1024 * 1024;

// Whether a failure was for want of space: the error says so, or (libsndfile
// does not always leave the write's error behind) the disk is all but full.
bool no_space_for(int error, const std::filesystem::path& directory) {
  if (error == ENOSPC || error == EDQUOT) return true;
  struct statvfs info {};
  return ::statvfs(directory.c_str(), &info) == 0 &&
         static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize < kLowSpaceBytes;
}

}  // namespace

double seconds_between(MediaTime from, MediaTime to) {
  if (from.timescale == to.timescale)
    return static_cast<double>(to.value - from.value) / static_cast<double>(to.timescale);
  return to.seconds() - from.seconds();
}

std::string segment_file_name(std::string_view label, std::int64_t counter) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(counter));
  std::string name(label);
  name += '-';
  name += digits;
  name += ".caf";
  return name;
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)proc::write_all(fd, text);
}

void write_error_line(std::string_view line) { write_line(STDERR_FILENO, line); }

SegmentWriter::SegmentWriter(
    std::string label, std::filesystem::path directory, double seconds, LineSink errors, CutRule rule
)
    : label_(std::move(label)),
      directory_(std::move(directory)),
      seconds_(seconds),
      errors_(std::move(errors)),
      rule_(rule) {}

SegmentWriter::~SegmentWriter() { stop(); }

void SegmentWriter::report(std::string_view line) const {
  if (errors_) errors_(line);
}

void SegmentWriter::note_failure(int error) {
  if (no_space_for(error, directory_)) out_of_space_ = true;
}

void SegmentWriter::append(const AudioBuffer& buffer) {
  if (buffer.samples.empty()) return;  // data not ready
  if (rule_ == CutRule::at_pauses) {
    append_cut_at_pauses(buffer);
    return;
  }
  if (!start_) {
    begin(buffer);
  } else if (seconds_between(*start_, buffer.time) >= seconds_) {
    // The buffer that crosses the limit is the first of the next segment.
    finish();
    begin(buffer);
  }
  if (!input_) return;
  if (buffer.rate != input_->rate || buffer.channels != input_->channels) return;
  write(buffer.samples, buffer.channels);
}

void SegmentWriter::write(std::span<const std::int16_t> samples, std::uint32_t channels) {
  if (!input_ || samples.empty()) return;
  const auto frames = static_cast<sf_count_t>(samples.size() / channels);
  const sf_count_t written = ::sf_writef_short(writer_, samples.data(), frames);
  if (written == frames) {
    input_->frames += written;
    return;
  }
  note_failure(errno);
  if (input_->frames == 0 && written <= 0) {
    // The file cannot be written at all: give up this number, as when it
    // cannot be opened, and try again with the next buffer.
    report("Tovrin " + label_ + " writer error: " + ::sf_strerror(writer_));
    ::sf_close(writer_);
    writer_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(input_->path, ignored);
    input_.reset();
    start_.reset();
    return;
  }
  // A later write failed (a full disk): the file is incomplete and must
  // never be marked ready.
  input_->frames += written > 0 ? written : 0;
  input_->failed = true;
}

void SegmentWriter::begin(const AudioBuffer& buffer) {
  ++counter_;  // a failed attempt uses up its number too
  const std::filesystem::path path = directory_ / segment_file_name(label_, counter_);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // An earlier run's marker would let the transcriber take this file while
  // it is being written.
  std::filesystem::remove(marker_path(path), ignored);

  if (buffer.rate == 0 || buffer.channels == 0) {
    report("Tovrin " + label_ + " writer error: missing audio stream description");
    return;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(buffer.rate);
  info.channels = static_cast<int>(buffer.channels);
  info.format = kSegmentFormat;
  if (buffer.rate > static_cast<std::uint32_t>(INT32_MAX) || buffer.channels > static_cast<std::uint32_t>(INT32_MAX) ||
      !::sf_format_check(&info)) {
    report("Tovrin " + label_ + " writer error: input format is not supported");
    return;
  }
  // Segments hold what was said in a call: private from the first byte.
  const int fd = open_private_file(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    const int error = errno;
    note_failure(error);
    report("Tovrin writer error: " + std::error_code(error, std::generic_category()).message());
    return;
  }
  SNDFILE* file = ::sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    note_failure(errno);
    report(std::string("Tovrin writer error: ") + ::sf_strerror(nullptr));
    // Nothing of it was written that could be read: no empty file stays.
    std::filesystem::remove(path, ignored);
    return;
  }
  // Rewrite the header after every write: an unclosed CAF otherwise reads as
  // empty, so a crash would lose the whole open segment.
  ::sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);

  writer_ = file;
  input_ = Input{path, buffer.rate, buffer.channels, 0, false};
  start_ = buffer.time;
}

void SegmentWriter::finish() {
  if (writer_ == nullptr || !input_) return;
  SNDFILE* file = std::exchange(writer_, nullptr);
  const Input input = *std::move(input_);
  input_.reset();
  start_.reset();
  const bool closed = ::sf_close(file) == 0;
  if (!closed) note_failure(errno);
  if (closed && !input.failed) create_marker(marker_path(input.path));
}

void SegmentWriter::append_cut_at_pauses(const AudioBuffer& buffer) {
  if (buffer.rate == 0 || buffer.channels == 0 ||
      (input_ && (buffer.rate != input_->rate || buffer.channels != input_->channels))) {
    if (!input_) begin(buffer);  // the message, and the number used up
    return;
  }
  if (buffer.rate != stream_rate_ || buffer.channels != stream_channels_) {
    // A new stream format between segments: a part frame of the old one
    // cannot join the new one.
    partial_.clear();
    stream_rate_ = buffer.rate;
    stream_channels_ = buffer.channels;
  }
  if (partial_.empty()) partial_time_ = buffer.time;
  partial_.insert(partial_.end(), buffer.samples.begin(), buffer.samples.end());
  const std::size_t frame_samples = sidecar::frames_per_analysis(buffer.rate) * buffer.channels;
  std::size_t at = 0;
  for (; partial_.size() - at >= frame_samples; at += frame_samples) {
    const std::span<const std::int16_t> samples(partial_.data() + at, frame_samples);
    take_frame(AudioBuffer{partial_time_, buffer.rate, buffer.channels, samples});
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
}

void SegmentWriter::take_frame(const AudioBuffer& frame) {
  if (!input_) {
    begin(frame);
    if (!input_) return;
  }
  double sum = 0.0;
  for (const std::int16_t sample : frame.samples) sum += static_cast<double>(sample) * sample;
  const double level = sidecar::level_db(sum / (32768.0 * 32768.0) / static_cast<double>(frame.samples.size()));
  activity_.push(level);
  if (holding_) {
    held_.insert(held_.end(), frame.samples.begin(), frame.samples.end());
    held_levels_.push_back(level);
  } else {
    write(frame.samples, frame.channels);
  }
  segment_frames_ += static_cast<std::int64_t>(frame.samples.size() / frame.channels);
  // The limit counts from the segment's first speech: silence before it
  // (up to a second) must not push a question of the limit's length over it.
  if (!speech_from_ && activity_.in_speech()) {
    speech_from_ = segment_frames_;
    mark_speech();
  }

  const double held_seconds = static_cast<double>(segment_frames_) / frame.rate;
  const double spoken_seconds = static_cast<double>(segment_frames_ - speech_from_.value_or(0)) / frame.rate;
  const auto pause_frames = static_cast<std::int64_t>(sidecar::kPauseSeconds / sidecar::kFrameSeconds + 0.5);
  // A pause ends speech: a segment that holds none goes on to the limit, so
  // a silent stream costs a file every few seconds, not every second.
  if (speech_from_ && held_seconds >= kShortestSegmentSeconds && activity_.pause_frames() >= pause_frames) {
    write(held_, frame.channels);
    held_.clear();
    held_levels_.clear();
    holding_ = false;
    segment_frames_ = 0;
    speech_from_.reset();
    finish();
    return;
  }
  if (!holding_ && spoken_seconds >= seconds_ - kNearLimitSeconds) holding_ = true;
  if (holding_ && spoken_seconds >= seconds_ + kPastLimitSeconds) cut_at_quietest_held_frame();
}

void SegmentWriter::mark_speech() {
  if (!input_) return;
  std::filesystem::path marker = input_->path;
  marker += kSpeechSuffix;
  // A marker that cannot be made only makes the question wait longer.
  (void)create_marker(marker);
}

void SegmentWriter::cut_at_quietest_held_frame() {
  const std::uint32_t rate = input_->rate;
  const std::uint32_t channels = input_->channels;
  const std::size_t frame_samples = sidecar::frames_per_analysis(rate) * channels;
  const auto quietest = static_cast<std::size_t>(std::ranges::min_element(held_levels_) - held_levels_.begin());
  const std::size_t cut = std::min(held_.size(), (quietest + 1) * frame_samples);
  write(std::span<const std::int16_t>(held_.data(), cut), channels);
  finish();
  const std::span<const std::int16_t> rest(held_.data() + cut, held_.size() - cut);
  segment_frames_ = static_cast<std::int64_t>(rest.size() / channels);
  // Cut inside speech: the next segment speaks from its start.
  speech_from_ = activity_.in_speech() ? std::optional<std::int64_t>(0) : std::nullopt;
  if (!rest.empty()) {
    begin(AudioBuffer{partial_time_, rate, channels, rest});
    write(rest, channels);
    if (speech_from_) mark_speech();
  }
  held_.clear();
  held_levels_.clear();
  holding_ = false;
}

void SegmentWriter::stop() {
  if (rule_ == CutRule::at_pauses) {
    if (!input_ && !partial_.empty()) begin(AudioBuffer{partial_time_, stream_rate_, stream_channels_, partial_});
    if (input_) {
      write(held_, input_->channels);
      write(partial_, input_->channels);
    }
    held_.clear();
    held_levels_.clear();
    partial_.clear();
    holding_ = false;
    segment_frames_ = 0;
    speech_from_.reset();
  }
  finish();
}

}  // namespace tovrin::capture
