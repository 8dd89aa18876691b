// First words of an answer with each engine, against a loopback service
// whose first token comes 0.6 s after the request: the real Claude client
// started per question (as it was) and kept started ahead (the warm
// standby), the real Codex app server, and the OpenAI-compatible engine.
// Prints, per engine, the seconds from the question to its first words and
// what that adds to the service's own 0.6 s (median, worst).
//
//   first_words_bench [questions]      (default 5; needs scripts/setup's tests/clients)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/engine_service.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/claude.h"
#include "sidecars/tovrin/connectors/codex.h"
#include "sidecars/tovrin/connectors/openai.h"

namespace {

using namespace tovrin;
namespace connectors = tovrin::sidecar::connectors;
using BenchClock = std::chrono::steady_clock;

constexpr auto kFirstToken = std::chrono::milliseconds(600);
// Questions come seconds apart in an interview: the pause lets what an
// engine prepares between questions be ready, as it would be.
constexpr auto kBetweenQuestions = std::chrono::seconds(3);

const connectors::ReasonerRequest kQuestion{
    "Why this team?", "interviewer: hello\ncandidate: hi", "Ten years of C++", std::nullopt};

// Seconds to the first words of one answer, or a negative number on failure.
double first_words(connectors::Connector& engine) {
  const auto asked = BenchClock::now();
  std::optional<double> first;
  connectors::AnswerProgress progress;
  progress.grew = [&](std::string_view) {
    if (!first) first = std::chrono::duration<double>(BenchClock::now() - asked).count();
  };
  auto answer = engine.answer_streaming(kQuestion, progress);
  if (!answer) {
    std::fprintf(stderr, "answer failed: %s\n", answer.error().c_str());
    return -1;
  }
  return first.value_or(-1);
}

void report(const char* name, std::vector<double> seconds) {
  std::ranges::sort(seconds);
  if (seconds.empty() || seconds.front() < 0) {
    std::printf("%-28s failed\n", name);
    return;
  }
  const double median = seconds[seconds.size() / 2], worst = seconds.back();
  const double service = std::chrono::duration<double>(kFirstToken).count();
  std::printf(
      "%-28s first words %.2f s median, %.2f s worst; after the service's first token +%.2f s median, +%.2f s worst\n",
      name, median, worst, median - service, worst - service
  );
  std::fflush(stdout);
}

std::vector<double> measure(connectors::Connector& engine, int questions) {
  std::vector<double> seconds;
  for (int i = 0; i < questions; ++i) {
    std::this_thread::sleep_for(kBetweenQuestions);
    seconds.push_back(first_words(engine));
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int questions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing::FakeEngineService service;
  service.set_answer({"I want ", "to build ", "the platform."}, kFirstToken);
  testing::TempDir home("tovrin-first-words");
  for (const auto& [name, value] : testing::real_clients(home.path(), service))
    ::setenv(name.c_str(), value.c_str(), 1);

  {
    auto cold = connectors::claude_streaming_cli(std::nullopt, 60, {});
    if (!cold) return std::fprintf(stderr, "%s\n", cold.error().c_str()), 1;
    report("claude, a client per question", measure(*cold, questions));
  }
  {
    auto warm = connectors::claude_streaming_cli(std::nullopt, 60, connectors::ClaudeSettings{.standby = true});
    if (!warm) return std::fprintf(stderr, "%s\n", warm.error().c_str()), 1;
    report("claude, warm standby", measure(*warm, questions));
  }
  {
    auto codex = connectors::codex_cli();
    if (!codex) return std::fprintf(stderr, "%s\n", codex.error().c_str()), 1;
    report("codex app server", measure(**codex, questions));
  }
  {
    testing::ScriptedReply stream;
    stream.content_type = "text/event-stream";
    stream.pieces = testing::chat_stream_events({"I want ", "to build ", "the platform."});
    stream.pause_between_pieces = kFirstToken;
    testing::FakeHttpServer chat(stream);
    connectors::OpenAICompatibleConnector openai(chat.origin() + "/v1", "bench");
    report("openai-compatible", measure(openai, questions));
  }
  return 0;
}
