#include "transcriber/segment_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"

namespace tovrin::transcriber_testing {

namespace fs = std::filesystem;

namespace {

void write_tone(
    const fs::path& path, int major, int format, double seconds, int rate, int channels, double frequency,
    double amplitude
) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = major | (format ? format : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error(std::string("cannot write ") + path.string() + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

}  // namespace

void write_wav(
    const fs::path& path, double seconds, int rate, int channels, int format, double frequency, double amplitude
) {
  write_tone(path, SF_FORMAT_WAV, format, seconds, rate, channels, frequency, amplitude);
}

void write_caf(const fs::path& path, double seconds, double frequency) {
  write_tone(path, SF_FORMAT_CAF, SF_FORMAT_PCM_16, seconds, 48000, 2, frequency, 0.3);
}

void write_marker(const fs::path& audio) { write_bytes(fs::path(audio.string() + ".ready"), ""); }

void write_m4a(const fs::path& path, double seconds) {
  proc::Command command;
  command.program = *locate_cli("ffmpeg", {});
  command.args = {"-nostdin",  "-hide_banner",
                  "-loglevel", "error",
                  "-f",        "lavfi",
                  "-i",        "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds),
                  "-c:a",      "aac",
                  "-b:a",      "24k",
                  "-y",        path.string()};
  auto output = run_bounded_worker(std::move(command), 300, "ffmpeg");
  if (!output || !output->status.success())
    throw std::runtime_error(
        "ffmpeg could not write " + path.string() + ": " + (output ? output->stderr_bytes : output.error())
    );
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void set_modified(const fs::path& path, SystemTime when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const timespec time{
      static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(since_epoch - seconds).count())};
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path.string());
}

}  // namespace tovrin::transcriber_testing
