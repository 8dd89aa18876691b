#pragma once
// Labelled audio for the voice-activity and cut tests: espeak-ng's speech,
// trimmed to its first and last sound, laid out with exact gaps over
// generated noises, knowing where every piece of speech lies.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::capture::testing {

// espeak-ng writes mono at this rate.
inline constexpr std::uint32_t kSpeechRate = 22050;

struct Span {
  double begin = 0.0;
  double end = 0.0;
};

// Mono 16-bit samples at kSpeechRate with the spans that hold speech.
struct Labelled {
  std::vector<std::int16_t> samples;
  std::vector<Span> speech;

  double seconds() const { return static_cast<double>(samples.size()) / kSpeechRate; }
  // espeak-ng's reading of `text` at `words_per_minute`, its silence before
  // and after cut off.
  Labelled& say(const std::string& text, int words_per_minute = 160);
  Labelled& pause(double seconds);
  // Lays `noise` under everything so far (repeated when shorter).
  Labelled& under(const std::vector<std::int16_t>& noise);
};

// As a 16-bit mono WAV file.
void write_wav(const std::filesystem::path& path, const Labelled& audio);

// Generated noises at an RMS level in decibels of full scale.
enum class Noise { room, white, hum, typing };
const char* noise_name(Noise noise);
std::vector<std::int16_t> noise(Noise kind, double seconds, double db, unsigned seed = 1);

}  // namespace tovrin::capture::testing
