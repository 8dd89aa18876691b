// The storages users download side by side: f16 and the quantised block
// formats (q4_0, q4_1, q5_0, q5_1, q8_0) of random models of the tiny and
// base shapes, written by this program. Run the release build on two cores
// as the transcriber runs:
//   taskset -c 0,1 build/release/bench/speech/speech_formats_bench [folder]
//
// Prints per shape and storage, medians of interleaved rounds (each round
// takes every storage in turn, so a change in the machine's load falls on
// all of them alike): the file's size, the load time on 2 threads, the
// resident memory the load adds (and its ratio to the file), the peak
// during the load, one encoder pass and one decoding step on 2 threads,
// the real-time factor of a 5 s file with decoding capped at 32 tokens, and
// the resident memory after that pass (the working buffers and what the
// encoder keeps widened between passes), as a transcriber holds it in use.
// Each storage's round runs in a fresh process, as a transcriber's first
// load does.
//
//   taskset -c 0,1 build/release/bench/speech/speech_formats_bench [folder] steps [storages]
// compares instead a decoding step in exact arithmetic with one on 8-bit
// activations (Compute::set_integer_activations), for the tiny, base and
// small shapes, on 1 and 2 threads, for q5_1 unless other block storages
// are named ("q5_1,q8_0,q4_0"): median per-token times of interleaved
// rounds of 32 steps, each round taking both forms in turn.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "sidecars/tovrin/speech/quant.h"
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

constexpr int kThreads = 2;
constexpr int kRounds = 3;

// Starts the peak resident figure (VmHWM) again from the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Storage {
  const char* name;
  std::int32_t ftype;
};

struct Figures {
  double file_mb = 0;
  std::vector<double> load_ms, resident_mb, peak_mb, encoder_ms, token_ms, rtf, in_use_mb;
};

// One round of one storage, in a child process of its own: in this one,
// memory freed by the previous model would be handed to the next and hide
// what a load adds, as the first load of a transcriber does not.
struct Round {
  double load_ms = 0, resident_mb = 0, peak_mb = 0, encoder_ms = 0, token_ms = 0, rtf = 0, in_use_mb = 0;
};

bool measure(const std::filesystem::path& path, const std::vector<float>& audio, Round& r) {
  const long before = status_kib("VmRSS:");
  reset_peak();
  const auto start = Clock::now();
  auto model = Model::load(path, kThreads);
  r.load_ms = ms_since(start);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return false;
  }
  r.resident_mb = static_cast<double>(status_kib("VmRSS:") - before) * 1024 / 1e6;
  r.peak_mb = static_cast<double>(status_kib("VmHWM:") - before) * 1024 / 1e6;
  const Model& m = **model;
  Compute compute(kThreads);
  const LogMel mel = log_mel(compute, audio, m.mel_filters(), m.hyper().n_mels);
  const auto encoder_start = Clock::now();
  const std::vector<float> features = encode(m, compute, mel.values.data(), mel.n_frames);
  r.encoder_ms = ms_since(encoder_start);
  {
    const auto prompt = *m.tokenizer().encode(std::string(" ") + kPrompt);
    Decoder decoder(m, compute, features);
    (void)decoder.feed(initial_tokens(m, prompt), false);
    const std::int32_t token = m.specials().timestamp_begin;
    const auto steps = Clock::now();
    for (int t = 0; t < 32; ++t) (void)decoder.feed(std::span(&token, 1), false);
    r.token_ms = ms_since(steps) / 32;
  }
  const auto whole = Clock::now();
  (void)transcribe(m, compute, audio, {kPrompt, 32});
  r.rtf = ms_since(whole) / 5000.0;
  r.in_use_mb = static_cast<double>(status_kib("VmRSS:") - before) * 1024 / 1e6;
  return true;
}

bool measure_apart(const std::filesystem::path& path, const std::vector<float>& audio, Round& r) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(pipe_ends[0]);
    Round mine;
    const bool ok = measure(path, audio, mine);
    if (ok && ::write(pipe_ends[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine)) ::_exit(1);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  const bool got = ::read(pipe_ends[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Per-token milliseconds of `steps` decoding steps after the prompt.
double step_ms(const Model& m, Compute& compute, const std::vector<float>& features, int steps) {
  const auto prompt = *m.tokenizer().encode(std::string(" ") + kPrompt);
  Decoder decoder(m, compute, features);
  (void)decoder.feed(initial_tokens(m, prompt), false);
  const std::int32_t token = m.specials().timestamp_begin;
  const auto start = Clock::now();
  for (int t = 0; t < steps; ++t) (void)decoder.feed(std::span(&token, 1), false);
  return ms_since(start) / steps;
}

int compare_steps(const std::filesystem::path& dir, const std::string& wanted) {
  constexpr int kStepRounds = 7;
  constexpr int kSteps = 32;
  const Storage all[] = {{"q8_0", 7}, {"q5_1", 9}, {"q5_0", 8}, {"q4_1", 3}, {"q4_0", 2}};
  std::printf(
      "decoding step, exact vs 8-bit activations: OpenBLAS core %s; medians of %d interleaved rounds of %d "
      "steps\nshape  storage  threads  exact ms  integer ms  integer / exact\n",
      blas_core().c_str(), kStepRounds, kSteps
  );
  const std::vector<float> audio = speech_like(5.0);
  for (const Shape& s : {tovrin::speech_bench::kTiny, tovrin::speech_bench::kBase, tovrin::speech_bench::kSmall}) {
    for (const Storage& storage : all) {
      if (("," + wanted + ",").find(std::string(",") + storage.name + ",") == std::string::npos) continue;
      const auto path = dir / (std::string("ggml-random-") + s.name + "-" + storage.name + ".bin");
      if (!std::filesystem::exists(path)) write_random_model(path, s.width, s.heads, s.layers, storage.ftype);
      auto model = Model::load(path, kThreads);
      if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 1;
      }
      const Model& m = **model;
      for (int threads : {1, 2}) {
        Compute compute(threads);
        const LogMel mel = log_mel(compute, audio, m.mel_filters(), m.hyper().n_mels);
        const std::vector<float> features = encode(m, compute, mel.values.data(), mel.n_frames);
        std::vector<double> exact, integer;
        for (int round = 0; round < kStepRounds; ++round) {
          for (bool on : {false, true}) {
            compute.set_integer_activations(on);
            (on ? integer : exact).push_back(step_ms(m, compute, features, kSteps));
          }
        }
        const double e = median(exact), i = median(integer);
        std::printf("%-5s  %-7s  %7d  %8.2f  %10.2f  %15.2f\n", s.name, storage.name, threads, e, i, i / e);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "tovrin-speech-bench";
  std::filesystem::create_directories(dir);
  if (argc > 2 && std::string(argv[2]) == "steps") return compare_steps(dir, argc > 3 ? argv[3] : "q5_1");
  std::printf(
      "OpenBLAS core: %s; %d threads; %d interleaved rounds, medians\n", blas_core().c_str(), kThreads, kRounds
  );
  const Storage storages[] = {{"f16", 1}, {"q8_0", 7}, {"q5_1", 9}, {"q5_0", 8}, {"q4_1", 3}, {"q4_0", 2}};
  const std::vector<float> audio = speech_like(5.0);
  for (const Shape& s : {tovrin::speech_bench::kTiny, tovrin::speech_bench::kBase}) {
    std::vector<Figures> figures(std::size(storages));
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < std::size(storages); ++i) {
      const auto path = dir / (std::string("ggml-random-") + s.name + "-" + storages[i].name + ".bin");
      if (!std::filesystem::exists(path)) write_random_model(path, s.width, s.heads, s.layers, storages[i].ftype);
      figures[i].file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
      paths.push_back(path);
    }
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < std::size(storages); ++i) {
        Figures& f = figures[i];
        Round r;
        if (!measure_apart(paths[i], audio, r)) return 1;
        f.load_ms.push_back(r.load_ms);
        f.resident_mb.push_back(r.resident_mb);
        f.peak_mb.push_back(r.peak_mb);
        f.encoder_ms.push_back(r.encoder_ms);
        f.token_ms.push_back(r.token_ms);
        f.rtf.push_back(r.rtf);
        f.in_use_mb.push_back(r.in_use_mb);
      }
    }
    std::printf(
        "\n%s shape\nstorage  file MB  load ms  resident MB  (x file)  peak MB  encoder ms  token ms  "
        "real-time factor  in use MB  (x file)\n",
        s.name
    );
    for (std::size_t i = 0; i < std::size(storages); ++i) {
      const Figures& f = figures[i];
      const double resident = median(f.resident_mb);
      const double in_use = median(f.in_use_mb);
      std::printf(
          "%-7s  %7.1f  %7.0f  %11.1f  %8.2f  %7.1f  %10.0f  %8.2f  %16.3f  %9.1f  %8.2f\n", storages[i].name,
          f.file_mb, median(f.load_ms), resident, resident / f.file_mb, median(f.peak_mb), median(f.encoder_ms),
          median(f.token_ms), median(f.rtf), in_use, in_use / f.file_mb
      );
    }
  }
  std::printf("\ngoals: resident <= 1.3x the file for the quantised storages\n");
  return 0;
}
