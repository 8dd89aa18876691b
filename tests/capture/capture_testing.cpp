#include "capture_testing.h"

#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace tovrin::capture::testing {

std::vector<std::int16_t> pattern_samples(std::int64_t first_frame, std::int64_t frames) {
  std::vector<std::int16_t> samples;
  samples.reserve(static_cast<std::size_t>(frames) * kChannels);
  for (std::int64_t frame = first_frame; frame < first_frame + frames; ++frame) {
    samples.push_back(static_cast<std::int16_t>(frame % 30011));
    samples.push_back(static_cast<std::int16_t>(-(frame % 29989)));
  }
  return samples;
}

PatternBuffer pattern_buffer(std::int64_t frame, std::int64_t frames) {
  PatternBuffer made;
  made.samples = pattern_samples(frame, frames);
  made.buffer.time = MediaTime{frame, static_cast<std::int32_t>(kRate)};
  made.buffer.rate = kRate;
  made.buffer.channels = kChannels;
  made.buffer.samples = made.samples;
  return made;
}

std::optional<Segment> read_segment(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = ::sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  Segment segment;
  segment.format = info.format;
  segment.rate = info.samplerate;
  segment.channels = info.channels;
  segment.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read = ::sf_readf_short(file, segment.samples.data(), info.frames);
  segment.samples.resize(static_cast<std::size_t>(read * info.channels));
  ::sf_close(file);
  return segment;
}

std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

double tone_amplitude(const std::vector<std::int16_t>& interleaved, int channels, int rate, double frequency) {
  // Goertzel over blocks of 100 ms: the frequencies tested are whole
  // multiples of 10 Hz, so each falls on a bin.
  const std::size_t block = static_cast<std::size_t>(rate / 10);
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double strongest = 0.0;
  for (std::size_t start = 0; start + block <= frames; start += block) {
    double previous = 0.0, before = 0.0;
    for (std::size_t i = 0; i < block; ++i) {
      const double current =
          interleaved[(start + i) * static_cast<std::size_t>(channels)] + coefficient * previous - before;
      before = previous;
      previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    strongest = std::max(strongest, 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(block));
  }
  return strongest;
}

Program::Program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& output_dir,
    const std::filesystem::path& cwd
) {
  static std::atomic<int> started{0};
  const int number = ++started;
  out_ = output_dir / ("program-" + std::to_string(number) + ".out");
  err_ = output_dir / ("program-" + std::to_string(number) + ".err");
  // The shell only sets the folder and the output files up, then becomes
  // the program: the child's pid is the program's.
  proc::Command command;
  command.program = "/bin/sh";
  command.args = {
      "-c",
      "cd \"$1\" || exit 127; out=$2; err=$3; shift 3; exec \"$@\" >\"$out\" 2>\"$err\"",
      "sh",
      cwd.empty() ? std::filesystem::current_path().string() : cwd.string(),
      out_.string(),
      err_.string(),
      program.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.environment = env;
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::inherit;
  auto child = proc::spawn(std::move(command));
  if (!child) throw std::runtime_error("spawn " + program.string() + ": " + child.error());
  child_.emplace(std::move(*child));
}

std::optional<proc::ExitStatus> Program::wait_for(std::chrono::milliseconds limit) {
  auto status = child_->wait_for(limit);
  if (!status) throw std::runtime_error("wait: " + status.error());
  return *status;
}

void Program::signal(int signo) {
  if (auto sent = child_->signal(signo); !sent) throw std::runtime_error("signal: " + sent.error());
}

void Program::end_now() {
  (void)child_->signal(SIGKILL);
  if (auto reaped = child_->reap(); !reaped) throw std::runtime_error("reap: " + reaped.error());
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace tovrin::capture::testing
