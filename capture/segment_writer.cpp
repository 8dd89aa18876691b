#include "capture/segment_writer.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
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

SegmentWriter::SegmentWriter(std::string label, std::filesystem::path directory, double seconds, LineSink errors)
    : label_(std::move(label)), directory_(std::move(directory)), seconds_(seconds), errors_(std::move(errors)) {}

SegmentWriter::~SegmentWriter() { stop(); }

void SegmentWriter::report(std::string_view line) const {
  if (errors_) errors_(line);
}

void SegmentWriter::note_failure(int error) {
  if (no_space_for(error, directory_)) out_of_space_ = true;
}

void SegmentWriter::append(const AudioBuffer& buffer) {
  if (buffer.samples.empty()) return;  // data not ready
  if (!start_) {
    begin(buffer);
  } else if (seconds_between(*start_, buffer.time) >= seconds_) {
    // The buffer that crosses the limit is the first of the next segment.
    finish();
    begin(buffer);
  }
  if (!input_) return;
  if (buffer.rate != input_->rate || buffer.channels != input_->channels) return;

  const auto frames = static_cast<sf_count_t>(buffer.samples.size() / buffer.channels);
  const sf_count_t written = ::sf_writef_short(writer_, buffer.samples.data(), frames);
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

void SegmentWriter::stop() { finish(); }

}  // namespace tovrin::capture
