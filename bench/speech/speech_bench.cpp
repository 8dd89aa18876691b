// Speed of the speech engine on random models of the published tiny, base
// and small shapes, written by this program (f16, as users download them).
// Run the release build on two cores, as the transcriber runs:
//   taskset -c 0,1 build/release/bench/speech/speech_bench [folder] [tiny,base,small]
//
// Prints: the OpenBLAS kernel; where splitting a product over two threads
// starts to pay, and where a product of f16 weights turns to BLAS; per
// shape the load time on 2 threads and the resident memory it adds, after
// the load and at its peak; then for 1, 2 and 4 threads: log-mel of a 5 s
// file, one encoder pass, one decoding step, the prompt pass, and the
// real-time factor of a 5 s file with decoding capped at 32 tokens per
// window; on 2 threads the backlog of a live session with two streams of
// 5 s segments after 10 minutes; last the encoder's speed-up from one
// thread to two, the decoding step's beside the speed memory gives one and
// two threads (the step's floor), and the engine's resident memory
// (weights and the buffers kept between windows) while it transcribes on
// two threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/speech/bench_speech.h"
#include "bench/speech/random_model.h"
#include "sidecars/tovrin/speech/transcribe.h"

namespace {

using namespace tovrin::speech;
using Clock = std::chrono::steady_clock;
using tovrin::speech_bench::kPrompt;
using tovrin::speech_bench::Shape;
using tovrin::speech_bench::speech_like;
using tovrin::speech_bench::status_kib;
using tovrin::speech_bench::write_random_model;

constexpr int kLoadThreads = 2;

// Processor time of the whole process (all threads), in milliseconds: on
// a machine shared with other work, what a pass costs apart from waiting
// for a core.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Median milliseconds of `runs` calls.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Least microseconds of `runs` calls: on a machine shared with other work
// the least is the nearest to the work's own cost.
double least_us(int runs, const std::function<void()>& body) {
  double least = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    least = std::min(least, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return least;
}

// Where splitting pays: one-row products of f16 weights (a decoding step's)
// on one thread and split over two, and the prompt's many-row product in
// f16 and in f32 BLAS on one thread. The floors in compute.cpp come from
// these figures.
void print_floors() {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Compute one(1), two(2);
  two.set_min_parallel(0, 0);
  std::printf(
      "\nwhere splitting pays: one-row products of f16 weights, least of 300 runs, 1 thread, 2 threads split "
      "by output rows\n"
  );
  std::printf(
      "   out x in   multiply-adds  1 thread us  2 threads us  speed-up  (51864 rows: the logits, read from "
      "memory)\n"
  );
  for (auto [out, in] :
       {std::pair{32, 384},
        {64, 384},
        {128, 384},
        {256, 384},
        {384, 384},
        {512, 512},
        {1536, 384},
        {2048, 512},
        {768, 768},
        {3072, 768},
        {51864, 384},
        {51864, 512}}) {
    std::vector<std::uint16_t> w(static_cast<std::size_t>(out) * in);
    for (std::uint16_t& h : w) h = static_cast<std::uint16_t>(0x3000 + (rng() & 0x7ff));  // f16 in [0.125, 0.25)
    std::vector<float> x(static_cast<std::size_t>(in)), y(static_cast<std::size_t>(out));
    for (float& v : x) v = normal(rng);
    double us1 = 1e300, us2 = 1e300;
    for (int round = 0; round < 3; ++round) {
      us1 = std::min(us1, least_us(100, [&] { f16_dot_rows(one, w.data(), out, in, x.data(), 1, y.data()); }));
      us2 = std::min(us2, least_us(100, [&] { f16_dot_rows(two, w.data(), out, in, x.data(), 1, y.data()); }));
    }
    std::printf("%5d x %-4d  %13d  %11.1f  %12.1f  %7.2fx\n", out, in, out * in, us1, us2, us1 / us2);
  }
  // Below kMinBlasRows rows the f16 product runs its dot products, from
  // there it converts tiles of weights for BLAS.
  std::printf("many-row products on 1 thread, least of 20 runs, us per row: f16 weights, f32 BLAS\n");
  for (auto [out, in] : {std::pair{384, 384}, {1536, 384}, {384, 1536}}) {
    std::vector<std::uint16_t> w(static_cast<std::size_t>(out) * in);
    for (std::uint16_t& h : w) h = static_cast<std::uint16_t>(0x3000 + (rng() & 0x7ff));
    std::vector<float> wf(w.size());
    std::transform(w.begin(), w.end(), wf.begin(), half_to_float);
    for (int rows : {4, 7, 8, 16, 215}) {
      std::vector<float> x(static_cast<std::size_t>(rows) * in), y(static_cast<std::size_t>(rows) * out);
      for (float& v : x) v = normal(rng);
      const double f16_us = least_us(20, [&] { f16_dot_rows(one, w.data(), out, in, x.data(), rows, y.data()); });
      const double f32_us = least_us(20, [&] {
        one.gemm(false, true, rows, out, in, 1.0f, x.data(), in, wf.data(), in, 0.0f, y.data(), out);
      });
      std::printf("  %4d x %-4d %3d rows  %7.2f  %7.2f\n", out, in, rows, f16_us / rows, f32_us / rows);
    }
  }
}

// A live session on `threads`: segments of `seconds` from two streams,
// both arriving every `seconds`, transcribed one at a time in the order
// they arrive, as the transcriber does. Each kind of segment's time is
// measured (median of 3 here); the queue over `minutes` is then played
// out on those times rather than waited for in real time. Prints the
// audio still waiting at the end.
void print_backlog(const Model& m, Compute& compute, double seconds, double minutes) {
  const std::vector<float> speech = speech_like(seconds);
  const std::vector<float> silence(speech.size(), 0.0f);
  const double speech_s = median_ms(3, [&] { (void)transcribe(m, compute, speech, {kPrompt, 32}); }) / 1e3;
  const double silence_s = median_ms(3, [&] { (void)transcribe(m, compute, silence, {kPrompt, 32}); }) / 1e3;
  std::printf(
      "live, %d threads, %.0f s segments from two streams: %.2f s a speech segment (32 tokens), %.2f s a "
      "silent one\n",
      compute.threads(), seconds, speech_s, silence_s
  );
  for (bool both : {true, false}) {
    double clock = 0;  // when the engine is next free
    const int rounds = static_cast<int>(minutes * 60 / seconds);
    for (int r = 0; r < rounds; ++r) {
      const double arrived = (r + 1) * seconds;  // both streams' r-th segments are complete
      clock = std::max(clock, arrived) + speech_s;
      clock += both ? speech_s : silence_s;
    }
    const double end = rounds * seconds;
    const double waiting = std::max(0.0, clock - end);
    // What the engine does in one round against the round's length: below
    // 1 the queue drains, above it grows without end.
    const double load = ((both ? 2 : 1) * speech_s + (both ? 0 : silence_s)) / seconds;
    std::printf(
        "  %-28s after %.0f min: backlog %6.1f s of work (%.0f segments), load %.2f of real time%s\n",
        both ? "both roles speaking" : "one role speaking, one silent", minutes, waiting,
        std::ceil(waiting / ((both ? 2 * speech_s : speech_s + silence_s) / 2)), load, load < 1 ? "" : ": grows"
    );
  }
}

// Gigabytes a second that memory gives `compute`'s threads reading a
// buffer far larger than the caches, the best of 20 reads.
double read_speed(Compute& compute) {
  const std::int64_t count = std::int64_t{64} << 20;  // 256 MB
  std::vector<float> buffer(static_cast<std::size_t>(count), 1.0f);
  std::vector<float> sums(64);
  double best = 1e9;
  for (int run = 0; run < 20; ++run) {
    const auto begin = Clock::now();
    compute.parallel_for(64, count / 64, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t part = first; part < last; ++part) {
        const float* p = buffer.data() + part * (count / 64);
        float lanes[16] = {};
        for (std::int64_t i = 0; i < count / 64; i += 16)
          for (int j = 0; j < 16; ++j) lanes[j] += p[i + j];
        float total = 0;
        for (float lane : lanes) total += lane;
        sums[static_cast<std::size_t>(part)] = total;
      }
    });
    best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return static_cast<double>(count) * 4 / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "tovrin-speech-bench";
  // Shapes to run, "tiny,base,small" unless given.
  const std::string wanted = argc > 2 ? argv[2] : "tiny,base,small";
  std::filesystem::create_directories(dir);
  std::printf("OpenBLAS core: %s\n", blas_core().c_str());
  print_floors();

  using tovrin::speech_bench::kBase, tovrin::speech_bench::kSmall, tovrin::speech_bench::kTiny;
  for (const Shape& s : {kTiny, kBase, kSmall}) {
    if (("," + wanted + ",").find(std::string(",") + s.name + ",") == std::string::npos) continue;
    const auto path = dir / (std::string("ggml-random-") + s.name + ".bin");
    if (!std::filesystem::exists(path)) write_random_model(path, s.width, s.heads, s.layers);
    const long before = status_kib("VmRSS:");
    const auto start = Clock::now();
    auto model = Model::load(path, kLoadThreads);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().c_str());
      return 1;
    }
    // The peak is the process's: the shapes come smallest first, so it is
    // this shape's own.
    const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const double resident_mb = static_cast<double>(status_kib("VmRSS:") - before) * 1024 / 1e6;
    std::printf(
        "\n%s: file %.1f MB, load %.0f ms (%d threads), resident +%.1f MB (%.2fx the file), peak +%.1f MB\n", s.name,
        file_mb, ms, kLoadThreads, resident_mb, resident_mb / file_mb,
        static_cast<double>(status_kib("VmHWM:") - before) * 1024 / 1e6
    );

    const Model& m = **model;
    const std::vector<float> audio = speech_like(5.0);
    const auto prompt = *m.tokenizer().encode(std::string(" ") + kPrompt);
    const std::vector<std::int32_t> initial = initial_tokens(m, prompt);
    std::printf("%s shape, 5 s file, prompt of %zu tokens\n", s.name, initial.size());
    std::printf("threads  mel ms  encoder ms  (cpu ms)  prompt ms  token ms  real-time factor (32 tokens)\n");
    double encoder_one = 0, encoder_two = 0, engine_mb = 0, token_one = 0, token_two = 0, read_one = 0, read_two = 0;
    for (int threads : {1, 2, 4}) {
      Compute compute(threads);
      const double mel_ms = median_ms(5, [&] { (void)log_mel(compute, audio, m.mel_filters(), m.hyper().n_mels); });
      const LogMel mel = log_mel(compute, audio, m.mel_filters(), m.hyper().n_mels);
      std::vector<float> features;
      const double cpu_before = cpu_ms();
      const double encoder_ms = median_ms(3, [&] { features = encode(m, compute, mel.values.data(), mel.n_frames); });
      const double encoder_cpu_ms = (cpu_ms() - cpu_before) / 3;
      double prompt_ms = 0;
      double token_ms = 0;
      {
        std::vector<double> prompts, tokens;
        for (int run = 0; run < 3; ++run) {
          Decoder decoder(m, compute, features);
          auto begin = Clock::now();
          (void)decoder.feed(initial, false);
          prompts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
          begin = Clock::now();
          const std::int32_t token = m.specials().timestamp_begin;
          for (int i = 0; i < 32; ++i) (void)decoder.feed(std::span(&token, 1), false);
          tokens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count() / 32);
        }
        std::sort(prompts.begin(), prompts.end());
        std::sort(tokens.begin(), tokens.end());
        prompt_ms = prompts[1];
        token_ms = tokens[1];
      }
      const double transcribe_ms = median_ms(3, [&] { (void)transcribe(m, compute, audio, {kPrompt, 32}); });
      std::printf(
          "%7d  %6.1f  %10.1f  %8.0f  %9.1f  %8.2f  %.3f\n", threads, mel_ms, encoder_ms, encoder_cpu_ms, prompt_ms,
          token_ms, transcribe_ms / 5000.0
      );
      if (threads == 1) {
        encoder_one = encoder_ms;
        token_one = token_ms;
        read_one = read_speed(compute);
      }
      if (threads == 2) {
        encoder_two = encoder_ms;
        token_two = token_ms;
        read_two = read_speed(compute);
        engine_mb = static_cast<double>(status_kib("VmRSS:") - before) * 1024 / 1e6;
        print_backlog(m, compute, 5.0, 10.0);
      }
    }
    std::printf("encoder speed-up from 1 to 2 threads: %.2fx\n", encoder_one / encoder_two);
    // A decoding step reads every decoder matrix (f16), the embedding for
    // the logits (f16) and each layer's cross-attention keys and values
    // (f32) once: its floor is the memory's speed, not the arithmetic's.
    const HyperParameters& hp = m.hyper();
    const double n = hp.n_text_state;
    const double step_mb =
        (hp.n_text_layer * 14 * n * n * 2 + hp.n_vocab * n * 2 + hp.n_text_layer * 2.0 * kAudioContext * n * 4) / 1e6;
    std::printf(
        "decoding step from 1 to 2 threads: %.2fx; it reads %.1f MB, which memory gives one thread at %.1f GB/s and "
        "two at %.1f GB/s (%.2fx): at least %.2f and %.2f ms a token\n",
        token_one / token_two, step_mb, read_one, read_two, read_two / read_one, step_mb / read_one, step_mb / read_two
    );
    // The weights and the buffers the pool keeps for the next window.
    std::printf(
        "%s resident while transcribing on 2 threads: +%.1f MB (%.2fx the file)\n", s.name, engine_mb,
        engine_mb / file_mb
    );
  }
  std::printf(
      "\ngoals on 2 threads: load <= 300 ms, resident <= 2x the file, encoder <= 300 ms and >= 1.8x one "
      "thread, real-time factor <= 0.1\n"
  );
  return 0;
}
