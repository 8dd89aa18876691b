// Segment files as the transcriber reads them (libsndfile's formats; M4A
// goes through the ffmpeg program and is not fuzzed in process). Whatever the
// file: a failure is a message, and a file that reads gives the same
// samples twice. The first input byte also picks a channel count and a rate
// for the mixing and resampling step, fed with the rest as 16-bit samples:
// it gives one mono sample per frame at 16 kHz (the resampler's length give
// or take its margin), finite for finite input.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/runner/audio.h"

using tovrin::fuzz::check;
namespace runner = tovrin::sidecar::runner;
namespace fs = std::filesystem;

namespace {

const fs::path& segment_path() {
  static const fs::path path = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("tovrin-fuzz-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static const fs::path kept = dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(kept, ignored);
    });
    return dir / "segment-0001.wav";
  }();
  return path;
}

bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto first = runner::read_sound_file(segment_path());
  if (first) {
    auto second = runner::read_sound_file(segment_path());
    check(second.has_value() && same(*first, *second), "a segment reads to the same samples twice");
  } else {
    check(!first.error().empty(), "an unreadable segment says why");
  }

  if (size < 1) return 0;
  static constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  const int channels = 1 + (data[0] & 7);
  const int rate = kRates[(data[0] >> 3) % std::size(kRates)];
  std::vector<float> interleaved;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    interleaved.push_back(static_cast<float>(static_cast<std::int16_t>(data[i] | data[i + 1] << 8)) / 32768.0f);
  const auto mono = runner::to_speech_samples(interleaved, channels, rate);
  check(mono.has_value(), "any frames mix and resample");
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  const double expected = static_cast<double>(frames) * runner::kSpeechRate / rate;
  check(std::abs(static_cast<double>(mono->size()) - expected) <= 17, "16 kHz gives one sample per 1/16000 s");
  for (float sample : *mono) check(std::isfinite(sample), "finite input gives finite samples");
  return 0;
}
