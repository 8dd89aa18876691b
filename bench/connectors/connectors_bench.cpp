// Figures of the HTTP client and the answer engines against local fakes:
// requests per second over loopback with connections reused (one client) and
// with a client per request (as each chat answer makes one), a whole chat
// answer, a Claude answer (one process per question), and a Codex turn over
// the app server's pipes (the reason the app server is kept running).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "common/http/client.h"
#include "common/log.h"
#include "harness/fake_cli.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/codex.h"
#include "sidecars/tovrin/connectors/command.h"
#include "sidecars/tovrin/connectors/openai.h"

namespace {

using namespace tovrin;
namespace connectors = tovrin::sidecar::connectors;

const connectors::ReasonerRequest kQuestion{"Why this team?", "Q: hello\nA: hi", "Ten years of C++", std::nullopt};

http::Request get(const std::string& origin) {
  http::Request r;
  r.url = parse_url(origin + "/v1/me").value();
  r.limits = http::TimeLimits::whole(std::chrono::seconds(10));
  return r;
}

void BM_HttpGetOneClient(benchmark::State& state) {
  testing::FakeHttpServer server(testing::scripted_reply(200, R"({"workspace_id":"w"})"));
  auto client = http::Client::create().value();
  const auto request = get(server.origin());
  for (auto _ : state) {
    auto answer = client.send(request);
    if (!answer) state.SkipWithError(answer.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpGetOneClient)->Unit(benchmark::kMicrosecond);

void BM_HttpGetClientPerRequest(benchmark::State& state) {
  testing::FakeHttpServer server(testing::scripted_reply(200, R"({"workspace_id":"w"})"));
  const auto request = get(server.origin());
  for (auto _ : state) {
    auto answer = http::Client::create().value().send(request);
    if (!answer) state.SkipWithError(answer.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpGetClientPerRequest)->Unit(benchmark::kMicrosecond);

void BM_ChatAnswer(benchmark::State& state) {
  testing::FakeChatServer server("An answer of a few words.");
  connectors::OpenAICompatibleConnector engine(server.base_url(), "bench");
  for (auto _ : state) {
    auto answer = engine.answer(kQuestion);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatAnswer)->Unit(benchmark::kMicrosecond);

void BM_ClaudeAnswer(benchmark::State& state) {
  testing::TempDir dir("tovrin-bench");
  const auto claude = testing::install_fake_cli(dir / "bin", "claude");
  auto engine =
      connectors::CommandConnector::create({claude.string(), "--print", "--no-session-persistence", "--tools", ""})
          .value();
  for (auto _ : state) {
    auto answer = engine.answer(kQuestion);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClaudeAnswer)->Unit(benchmark::kMillisecond);

void BM_CodexTurn(benchmark::State& state) {
  testing::TempDir dir("tovrin-bench");
  const auto codex = testing::install_fake_cli(dir / "bin", "codex");
  auto started = connectors::CodexAppServerConnector::start(codex, "bench");
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  auto engine = std::move(*started);
  for (auto _ : state) {
    auto answer = engine->answer(kQuestion);
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  engine->close();
}
BENCHMARK(BM_CodexTurn)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  (void)tovrin::log::init(nullptr, tovrin::log::Level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
