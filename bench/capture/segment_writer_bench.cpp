// The segment writer on the capture path: one 20 ms buffer, one rotation
// (close, marker, next file), and an hour of 48 kHz stereo cut into
// five-second segments, written to a temporary folder (TMPDIR decides which
// file system is measured).
#include <benchmark/benchmark.h>

#include <chrono>

#include "capture/segment_writer.h"
#include "capture_testing.h"

namespace {

using namespace tovrin::capture;
using namespace tovrin::capture::testing;

constexpr std::int64_t k20ms = kRate / 50;

void BM_Append20ms(benchmark::State& state) {
  TempDir dir;
  const auto made = pattern_buffer(0, k20ms);
  AudioBuffer buffer = made.buffer;
  // One segment throughout: the rotations are measured below.
  SegmentWriter writer("interviewer", dir.path(), 1e12);
  std::int64_t frame = 0;
  for (auto _ : state) {
    buffer.time.value = frame;
    writer.append(buffer);
    frame += k20ms;
  }
  writer.stop();
  state.SetBytesProcessed(state.iterations() * k20ms * 4);
}
BENCHMARK(BM_Append20ms)->Iterations(50000)->Unit(benchmark::kNanosecond);

void BM_Rotation(benchmark::State& state) {
  TempDir dir;
  const auto made = pattern_buffer(0, k20ms);
  AudioBuffer buffer = made.buffer;
  SegmentWriter writer("interviewer", dir.path());
  std::int64_t frame = 0;
  writer.append(buffer);
  for (auto _ : state) {
    frame += 5 * static_cast<std::int64_t>(kRate);
    buffer.time.value = frame;
    writer.append(buffer);  // each one crosses the limit
  }
  writer.stop();
}
BENCHMARK(BM_Rotation)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_HourOfAudio(benchmark::State& state) {
  const auto made = pattern_buffer(0, k20ms);
  AudioBuffer buffer = made.buffer;
  constexpr std::int64_t buffers = 3600 * 50;
  double seconds = 0;
  for (auto _ : state) {
    TempDir dir;
    const auto began = std::chrono::steady_clock::now();
    SegmentWriter writer("interviewer", dir.path());
    for (std::int64_t i = 0; i < buffers; ++i) {
      buffer.time.value = i * k20ms;
      writer.append(buffer);
    }
    writer.stop();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["times_real_time"] = 3600.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_HourOfAudio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
