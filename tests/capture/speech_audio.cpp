#include "speech_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>

#include "common/proc.h"
#include "harness/temp_dir.h"

namespace tovrin::capture::testing {
namespace {

// Below this the sound has ended: espeak-ng's own silence is digital zero
// or close to it.
constexpr int kSoundThreshold = 40;

std::vector<std::int16_t> read_mono(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = ::sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  ::sf_readf_short(file, samples.data(), info.frames);
  ::sf_close(file);
  if (info.samplerate != static_cast<int>(kSpeechRate) || info.channels != 1)
    throw std::runtime_error("espeak-ng wrote another format");
  return samples;
}

double scale_for(const std::vector<double>& raw, double db) {
  double sum = 0.0;
  for (const double x : raw) sum += x * x;
  const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, raw.size())));
  return rms > 0 ? std::pow(10.0, db / 20.0) * 32767.0 / rms : 0.0;
}

std::int16_t clamp16(double x) { return static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L)); }

}  // namespace

Labelled& Labelled::say(const std::string& text, int words_per_minute) {
  tovrin::testing::TempDir dir;
  const auto wav = dir.path() / "speech.wav";
  proc::Command command;
  command.program = "/usr/bin/espeak-ng";
  command.args = {"-v", "en-us", "-s", std::to_string(words_per_minute), "-w", wav.string(), text};
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::inherit;
  auto child = proc::spawn(std::move(command));
  if (!child) throw std::runtime_error(child.error());
  const auto exit = child->reap();
  if (!exit || !exit->success()) throw std::runtime_error("espeak-ng failed");
  const auto spoken = read_mono(wav);
  auto loud = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > kSoundThreshold; };
  const auto first = std::ranges::find_if(spoken, loud);
  const auto last = std::ranges::find_if(spoken.rbegin(), spoken.rend(), loud).base();
  const double begin = seconds();
  if (first < last) samples.insert(samples.end(), first, last);
  speech.push_back({begin, seconds()});
  return *this;
}

Labelled& Labelled::pause(double seconds) {
  samples.insert(samples.end(), static_cast<std::size_t>(std::lround(seconds * kSpeechRate)), 0);
  return *this;
}

Labelled& Labelled::under(const std::vector<std::int16_t>& noise) {
  if (noise.empty()) return *this;
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = clamp16(static_cast<double>(samples[i]) + noise[i % noise.size()]);
  return *this;
}

void write_wav(const std::filesystem::path& path, const Labelled& audio) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kSpeechRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = ::sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  const auto frames = static_cast<sf_count_t>(audio.samples.size());
  const bool written = ::sf_writef_short(file, audio.samples.data(), frames) == frames;
  if (::sf_close(file) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
}

const char* noise_name(Noise noise) {
  switch (noise) {
    case Noise::room: return "room";
    case Noise::white: return "white";
    case Noise::hum: return "hum";
    case Noise::typing: return "typing";
  }
  return "?";
}

std::vector<std::int16_t> noise(Noise kind, double seconds, double db, unsigned seed) {
  const auto count = static_cast<std::size_t>(std::lround(seconds * kSpeechRate));
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> raw(count, 0.0);
  switch (kind) {
    case Noise::white:
      for (double& x : raw) x = gauss(random);
      break;
    case Noise::room: {
      // Mostly low rumble with some air: white noise through a one-pole
      // low-pass, plus a little of it unfiltered.
      double low = 0.0;
      for (double& x : raw) {
        const double w = gauss(random);
        low = 0.97 * low + 0.03 * w;
        x = 8.0 * low + 0.15 * w;
      }
      break;
    }
    case Noise::hum:
      for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kSpeechRate;
        for (int h = 1; h <= 5; ++h) raw[i] += std::sin(2 * std::numbers::pi * 50.0 * h * t) / h;
      }
      break;
    case Noise::typing: {
      // Key strokes: 12 ms bursts that die away, 110 to 260 ms apart.
      std::uniform_real_distribution<double> gap(0.11, 0.26);
      for (double t = gap(random); t < seconds; t += gap(random)) {
        const auto at = static_cast<std::size_t>(t * kSpeechRate);
        const auto length = static_cast<std::size_t>(0.012 * kSpeechRate);
        for (std::size_t i = 0; i < length && at + i < count; ++i)
          raw[at + i] = gauss(random) * std::exp(-static_cast<double>(i) / (0.003 * kSpeechRate));
      }
      break;
    }
  }
  // Typing is measured by its strokes, not by the silence between them.
  std::vector<double> measured;
  for (const double x : raw)
    if (kind != Noise::typing || x != 0.0) measured.push_back(x);
  const double scale = scale_for(measured, db);
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = clamp16(raw[i] * scale);
  return out;
}

}  // namespace tovrin::capture::testing
