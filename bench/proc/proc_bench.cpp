// Figures of the bounded child runner: how soon a run's result is ready
// after a short child ends (the pidfd wakes the runner at once, where a
// polling wait would add up to its pause), and the cost of collecting a full
// 2 MiB stream.
#include <benchmark/benchmark.h>

#include "common/bounded_worker.h"
#include "common/log.h"

namespace {

tovrin::proc::Command command(std::string program, std::vector<std::string> args) {
  tovrin::proc::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

void BM_RunOfTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = tovrin::run_bounded_worker(command("/bin/true", {}), 10, "bench");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_RunOfTrue)->Unit(benchmark::kMillisecond);

void BM_Collect2MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto r = tovrin::run_bounded_worker(command("/usr/bin/head", {"-c", "2097152", "/dev/zero"}), 10, "bench");
    if (!r || r->stdout_bytes.size() != 2'097'152) state.SkipWithError("short output");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2'097'152);
}
BENCHMARK(BM_Collect2MiB)->Unit(benchmark::kMillisecond);

void BM_Echo1MiBThroughInput(benchmark::State& state) {
  std::string input(1'048'576, 'i');
  for (auto _ : state) {
    auto r = tovrin::run_bounded_worker(command("/bin/cat", {}), 10, "bench", input);
    if (!r || r->stdout_bytes.size() != input.size()) state.SkipWithError("short output");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1'048'576);
}
BENCHMARK(BM_Echo1MiBThroughInput)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  (void)tovrin::log::init(nullptr, tovrin::log::Level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
