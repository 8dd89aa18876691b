#pragma once
// What the capture tests share: temporary folders, a known audio pattern,
// segments read back with libsndfile, tone detection, and child programs run
// with their output in files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/poll.h"
#include "capture/segment_writer.h"
#include "common/proc.h"
#include "harness/temp_dir.h"

namespace tovrin::capture::testing {

using namespace std::chrono_literals;

using tovrin::testing::TempDir;

// Stereo 48 kHz frames whose samples tell their own position, so a lost or
// doubled buffer shows in the content.
inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kChannels = 2;
std::vector<std::int16_t> pattern_samples(std::int64_t first_frame, std::int64_t frames);

// A 10 ms buffer of the pattern starting at `frame` (the time is frame / rate).
struct PatternBuffer {
  std::vector<std::int16_t> samples;
  AudioBuffer buffer;
};
PatternBuffer pattern_buffer(std::int64_t frame, std::int64_t frames = kRate / 100);

// A segment read back: its format word, rate, channels and samples.
struct Segment {
  int format = 0;
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
  std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};
// Nothing when libsndfile cannot open it.
std::optional<Segment> read_segment(const std::filesystem::path& path);

// Names in the folder, sorted.
std::vector<std::string> list_folder(const std::filesystem::path& folder);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// The strongest amplitude of a sine of `frequency` in any 100 ms block of
// the first channel (full scale 32767).
double tone_amplitude(const std::vector<std::int16_t>& interleaved, int channels, int rate, double frequency);

// Waits, checking every few milliseconds, until `ready` holds or `limit`
// passed; answers the last check.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 30s) {
  return ::tovrin::testing::poll_until(ready, limit, 10ms);
}

// A child program with its standard output and error in files, started in
// `cwd` (when given) with `env` laid over this process's environment.
class Program {
 public:
  Program(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& output_dir,
      const std::filesystem::path& cwd = {}
  );
  pid_t pid() const { return child_->pid(); }
  // The exit, or nothing while it runs after `limit`.
  std::optional<proc::ExitStatus> wait_for(std::chrono::milliseconds limit);
  void signal(int signo);
  // SIGKILL, then reaped: its process id names no process any more.
  void end_now();
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<proc::Child> child_;
};

// How many times `part` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace tovrin::capture::testing
