// Segment files to mono 16 kHz floats: the formats the two writers use, the
// sample formats libsndfile normalises, resampling that keeps pitch and
// length, and the failures a caller skips.

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "harness/temp_dir.h"
#include "sidecars/tovrin/runner/audio.h"
#include "transcriber/segment_files.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempDir;
using namespace transcriber_testing;

// Frequency from the rising zero crossings, over whole periods.
double frequency_of(const std::vector<float>& samples, int rate) {
  std::vector<std::size_t> rising;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) rising.push_back(i);
  if (rising.size() < 2) return 0;
  return static_cast<double>(rising.size() - 1) * rate / static_cast<double>(rising.back() - rising.front());
}

float peak(const std::vector<float>& samples) {
  float p = 0;
  // Skip the converter's edges.
  for (std::size_t i = samples.size() / 10; i < samples.size() * 9 / 10; ++i) p = std::max(p, std::fabs(samples[i]));
  return p;
}

TEST(ReadAudio, ArrivesAsMono16kHzWithItsPitchAndLength) {
  TempDir dir("tovrin-audio");
  struct Row {
    const char* what;
    fs::path file;
    double seconds;
    double frequency;
    float amplitude;
  };
  write_caf(dir / "system-1.caf", 1.5, 1000);                      // the capture helper: 48 kHz stereo 16-bit
  write_wav(dir / "candidate-1.wav", 2.0, 16000, 1, 0, 440, 0.5);  // the FFmpeg adapter
  write_wav(dir / "float.wav", 1.0, 44100, 2, SF_FORMAT_FLOAT, 1000, 0.9);
  write_wav(dir / "pcm24.wav", 1.0, 22050, 1, SF_FORMAT_PCM_24, 500, 0.25);
  write_m4a(dir / "clip.m4a", 1.0);
  const Row rows[] = {
      {"48 kHz stereo CAF", dir / "system-1.caf", 1.5, 1000, 0.3f},
      {"16 kHz mono WAV", dir / "candidate-1.wav", 2.0, 440, 0.5f},
      {"44.1 kHz float WAV", dir / "float.wav", 1.0, 1000, 0.9f},
      {"22.05 kHz 24-bit WAV", dir / "pcm24.wav", 1.0, 500, 0.25f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto samples = read_audio(row.file);
    ASSERT_TRUE(samples) << samples.error();
    // The length to within a millisecond (16 samples).
    EXPECT_NEAR(static_cast<double>(samples->size()), row.seconds * kSpeechRate, 16.0);
    EXPECT_NEAR(frequency_of(*samples, kSpeechRate), row.frequency, row.frequency * 0.002);
    EXPECT_NEAR(peak(*samples), row.amplitude, 0.02f);
  }

  auto m4a = read_audio(dir / "clip.m4a");
  ASSERT_TRUE(m4a) << m4a.error();
  // AAC adds priming at the edges; the tone and the rate are what matter.
  EXPECT_NEAR(static_cast<double>(m4a->size()), kSpeechRate, 0.1 * kSpeechRate);
  EXPECT_NEAR(frequency_of(*m4a, kSpeechRate), 440, 2);
}

TEST(ReadAudio, AveragesChannels) {
  // Left a tone, right its inverse: the average is silence; both the same
  // tone: the tone itself.
  struct Row {
    float right_sign;
    float expected_peak;
  };
  for (const Row row : {Row{-1.0f, 0.0f}, Row{1.0f, 0.5f}, Row{0.0f, 0.25f}}) {
    SCOPED_TRACE(row.right_sign);
    std::vector<float> interleaved;
    for (int i = 0; i < 16000; ++i) {
      const float v = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
      interleaved.push_back(v);
      interleaved.push_back(row.right_sign * v);
    }
    auto mono = to_speech_samples(interleaved, 2, kSpeechRate);
    ASSERT_TRUE(mono);
    ASSERT_EQ(mono->size(), 16000u);
    EXPECT_NEAR(peak(*mono), row.expected_peak, 0.001f);
  }
}

// The level in dB of `samples` (edges left out) against a sine of
// amplitude `reference`.
double level_db(const std::vector<float>& samples, double reference) {
  double sum = 0;
  const std::size_t from = samples.size() / 10, to = samples.size() * 9 / 10;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  return 20 * std::log10(std::max(rms, 1e-12) / (reference / std::sqrt(2.0)));
}

TEST(ReadAudio, ResamplingKeepsWhatTheModelHearsAndRemovesWhatWouldFoldIntoIt) {
  // The model hears up to 8 kHz and its log-mel keeps 80 dB under its peak:
  // the speech band passes whole, and a tone above 8 kHz, which would fold
  // back into it, ends far below that floor.
  struct Row {
    int rate;
    double frequency;
    double min_db, max_db;
  };
  const Row rows[] = {
      {48000, 1000, -0.05, 0.05}, {48000, 7000, -0.05, 0.05}, {48000, 9000, -400, -85},
      {48000, 15000, -400, -85},  {32000, 7000, -0.05, 0.05}, {32000, 9000, -400, -85},
      {44100, 1000, -0.05, 0.05}, {44100, 6500, -0.05, 0.05}, {44100, 9000, -400, -85},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, tone " + std::to_string(row.frequency));
    std::vector<float> tone(static_cast<std::size_t>(row.rate));
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * row.frequency * static_cast<double>(i) / row.rate));
    auto out = to_speech_samples(tone, 1, row.rate);
    ASSERT_TRUE(out) << out.error();
    EXPECT_NEAR(static_cast<double>(out->size()), kSpeechRate, 1.0);
    const double db = level_db(*out, 0.5);
    EXPECT_GE(db, row.min_db);
    EXPECT_LE(db, row.max_db);
  }
}

TEST(ReadAudio, AFileReadInBlocksGivesWhatItGivesReadWhole) {
  // Blocks of 65,536 samples: a 48 kHz stereo file and a 44.1 kHz one of
  // six channels, each many blocks long and ending inside one.
  TempDir dir("tovrin-audio-blocks");
  struct Row {
    int rate;
    int channels;
  };
  for (const Row row : {Row{48000, 2}, Row{44100, 6}, Row{16000, 3}}) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
    const fs::path file = dir / "blocks.wav";
    write_wav(file, 3.3, row.rate, row.channels, SF_FORMAT_FLOAT, 700, 0.4);
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    std::vector<float> whole(static_cast<std::size_t>(info.frames * info.channels));
    ASSERT_EQ(sf_readf_float(in, whole.data(), info.frames), info.frames);
    sf_close(in);
    auto expected = to_speech_samples(whole, row.channels, row.rate);
    ASSERT_TRUE(expected);
    auto read = read_audio(file);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), expected->size());
    for (std::size_t i = 0; i < read->size(); ++i) ASSERT_NEAR((*read)[i], (*expected)[i], 1e-6f) << i;
  }
}

TEST(ReadAudio, AFileLongerThanASegmentFailsByItsHeader) {
  TempDir dir("tovrin-audio-long");
  struct Row {
    const char* what;
    double seconds;
    int rate;
    int channels;
    bool too_long;
  };
  const Row rows[] = {
      {"120 s at 16 kHz", 120.0, 16000, 1, false},
      {"one sample more", 120.0 + 1.0 / 16000, 16000, 1, true},
      {"121 s at 48 kHz stereo", 121.0, 48000, 2, true},
      {"120 s at 8 kHz", 120.0, 8000, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_wav(dir / "long.wav", row.seconds, row.rate, row.channels);
    auto samples = read_audio(dir / "long.wav");
    if (row.too_long) {
      ASSERT_FALSE(samples);
      EXPECT_EQ(samples.error(), kTooLong);
    } else {
      ASSERT_TRUE(samples) << samples.error();
      EXPECT_NEAR(static_cast<double>(samples->size()), row.seconds * kSpeechRate, 1.0);
    }
  }
}

TEST(ReadAudio, FilesThatCannotBeDecodedFailWithAReason) {
  TempDir dir("tovrin-audio-bad");
  write_bytes(dir / "text.wav", std::string(4096, 'x'));
  write_bytes(dir / "text.caf", "caff but not really" + std::string(4096, '\0'));
  write_bytes(dir / "noise.m4a", std::string(4096, '\x5a'));
  write_caf(dir / "header-only.caf", 0);
  write_wav(dir / "header-only.wav", 0);
  for (const char* name : {"text.wav", "text.caf", "noise.m4a", "header-only.caf", "header-only.wav", "absent.wav"}) {
    SCOPED_TRACE(name);
    auto samples = read_audio(dir / name);
    ASSERT_FALSE(samples);
    EXPECT_FALSE(samples.error().empty());
  }
  EXPECT_EQ(read_audio(dir / "header-only.caf").error(), "the file holds no audio frames");
  EXPECT_TRUE(read_audio(dir / "noise.m4a").error().starts_with("ffmpeg failed with exit status: "))
      << read_audio(dir / "noise.m4a").error();
}

TEST(ReadAudio, AFileCutMidDataGivesWhatItHolds) {
  TempDir dir("tovrin-audio-cut");
  write_wav(dir / "whole.wav", 2.0);
  const std::string whole = [&] {
    std::ifstream in(dir / "whole.wav", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The header still claims two seconds; half the data is there.
  const std::size_t header = whole.size() - 2 * 16000 * 2;
  write_bytes(dir / "cut.wav", whole.substr(0, header + 16000 * 2));
  auto samples = read_audio(dir / "cut.wav");
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(samples->size(), 16000u);
}

}  // namespace
}  // namespace tovrin::sidecar::runner
