// tovrin-worker capture-ffmpeg with the real ffmpeg and pactl, run beside the
// private PulseAudio of tests/harness/with-pulseaudio ("call" is the default
// sink, "room"'s monitor the default source).

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/child.h"
#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 120'000ms;

fs::path program() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-worker"; }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The command lines of a process's children.
std::vector<std::string> child_commands(pid_t pid) {
  std::vector<std::string> out;
  std::istringstream children(read_all("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; children >> child;) {
    std::string line = read_all("/proc/" + std::to_string(child) + "/cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    out.push_back(line);
  }
  return out;
}

// A complete WAV: its RIFF size covers the whole file and its data chunk
// holds samples.
bool complete_wav(const fs::path& path) {
  const std::string bytes = read_all(path);
  if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0) return false;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  return u32(4) + 8 == bytes.size();
}

// The 16-bit samples of a WAV's data chunk.
std::vector<std::int16_t> wav_samples(const fs::path& path) {
  const std::string bytes = read_all(path);
  std::vector<std::int16_t> samples;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
    if (bytes.compare(at, 4, "data") == 0) {
      const std::size_t end = std::min(bytes.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 1 < end; i += 2)
        samples.push_back(static_cast<std::int16_t>(
            static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8
        ));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// The power of one frequency in the samples (Goertzel).
double tone_power(const std::vector<std::int16_t>& samples, double frequency, double rate) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double previous = 0, before = 0;
  for (std::int16_t sample : samples) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

// Raw 48 kHz mono s16le of a sine tone, for pacat.
void write_tone(const fs::path& path, double frequency, int seconds) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 48000 * seconds; ++i) {
    const auto sample = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * i / 48000));
    out.put(static_cast<char>(sample & 0xff)).put(static_cast<char>((sample >> 8) & 0xff));
  }
}

std::vector<fs::path> wavs(const fs::path& dir, const std::string& role) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (entry.path().filename().string().starts_with(role + "-")) out.push_back(entry.path());
  std::ranges::sort(out);
  return out;
}

TEST(CapturePulse, RecordsBothSidesAndCompletesTheirFilesOnStop) {
  tovrin::testing::TempDir dir("tovrin-capture-pulse");
  const fs::path segments = dir / "segments";
  tovrin::testing::Child child(
      program(), {"capture-ffmpeg", "--segments", segments.string(), "--segment-seconds", "1"},
      {{"TOVRIN_OWNER_PID", ""}}, dir.path()
  );

  // Two segments of each side closed: the first ones are whole.
  for (const auto deadline = Clock::now() + kLimit;;) {
    if (wavs(segments, "candidate").size() >= 3 && wavs(segments, "interviewer").size() >= 3) break;
    ASSERT_LT(Clock::now(), deadline) << child.err();
    ASSERT_FALSE(child.wait_for(20ms)) << child.err();
  }
  const auto commands = child_commands(child.pid());
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_NE(commands[0].find("-f pulse -i default "), std::string::npos) << commands[0];
  EXPECT_NE(commands[1].find("-f pulse -i call.monitor "), std::string::npos) << commands[1];
  for (const std::string role : {"candidate", "interviewer"}) {
    const auto files = wavs(segments, role);
    EXPECT_EQ(files[0].filename(), role + "-000000.wav");
    EXPECT_TRUE(complete_wav(files[0])) << files[0];
    // The open segment already holds audio, so it never looks finished
    // to the transcriber while it is written.
    EXPECT_GT(fs::file_size(files.back()), 44u) << files.back();
  }

  child.signal(SIGTERM);
  auto exit = child.wait_for(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 0) << child.err();
  for (const std::string role : {"candidate", "interviewer"})
    for (const fs::path& file : wavs(segments, role)) EXPECT_TRUE(complete_wav(file)) << file;
}

TEST(CapturePulse, EachSideRecordsOnlyItsOwnSound) {
  tovrin::testing::TempDir dir("tovrin-capture-tones");
  const fs::path segments = dir / "segments";
  // What the other side says plays into "call"; the stand-in microphone
  // hears "room".
  write_tone(dir / "low.raw", 440, 120);
  write_tone(dir / "high.raw", 1000, 120);
  const std::vector<std::string> format{"--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1"};
  auto player = [&](const std::string& sink, const std::string& file) {
    std::vector<std::string> args = format;
    args.push_back("--device=" + sink);
    args.push_back((dir / file).string());
    return tovrin::testing::Child("/usr/bin/pacat", args, {}, dir.path());
  };
  auto call = player("call", "low.raw");
  auto room = player("room", "high.raw");
  tovrin::testing::Child child(
      program(), {"capture-ffmpeg", "--segments", segments.string(), "--segment-seconds", "1"},
      {{"TOVRIN_OWNER_PID", ""}}, dir.path()
  );
  for (const auto deadline = Clock::now() + kLimit;;) {
    if (wavs(segments, "candidate").size() >= 4 && wavs(segments, "interviewer").size() >= 4) break;
    ASSERT_LT(Clock::now(), deadline) << child.err();
    ASSERT_FALSE(child.wait_for(20ms)) << child.err();
    ASSERT_FALSE(call.wait_for(0ms)) << call.err();
    ASSERT_FALSE(room.wait_for(0ms)) << room.err();
  }
  child.signal(SIGTERM);
  ASSERT_TRUE(child.wait_for(kLimit)) << child.err();

  // A segment from the middle: the tones play throughout it.
  const auto heard = [&](const std::string& role) {
    const auto files = wavs(segments, role);
    return wav_samples(files[files.size() - 2]);
  };
  const auto interviewer = heard("interviewer");
  const auto candidate = heard("candidate");
  ASSERT_GT(interviewer.size(), 8000u);
  ASSERT_GT(candidate.size(), 8000u);
  EXPECT_GT(tone_power(interviewer, 440, 16000), 100 * tone_power(interviewer, 1000, 16000));
  EXPECT_GT(tone_power(candidate, 1000, 16000), 100 * tone_power(candidate, 440, 16000));
}

}  // namespace
