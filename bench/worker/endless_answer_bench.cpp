// The reasoner against an answer engine that streams small pieces as fast as
// it can and never ends: the real tovrin-worker, the real bridge and a
// chat-completions fake on loopback. Prints, for one question, when the
// answer ended (suggestion or error at the bridge, from the question), the
// reasoner's CPU time and its peak resident memory, and how long the next
// question then waited for its answer (an instant engine).
//
//   endless_answer_bench [tovrin-worker program, to measure another build]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "common/text.h"
#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"

namespace {

using namespace tovrin;
using namespace tovrin::sidecar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

EventInput transcript(std::string text) {
  EventInput input;
  input.type = EventType::transcript;
  input.session_id = "bench";
  input.speaker = Speaker::interviewer;
  input.text = std::move(text);
  input.occurred_at = "2026-01-01T00:00:00+00:00";
  return input;
}

// The first suggestion (not partial) or error after `after`, if one came;
// `after` moves past every event read (a batch holds at most 200).
std::optional<Event> answer_after(const EventClient& client, std::int64_t& after) {
  auto batch = client.events(after);
  if (!batch) die(batch.error());
  for (const Event& e : batch->events) {
    after = std::max(after, e.sequence);
    if (e.input.type == EventType::error && e.input.metadata.contains("question_event_id")) return e;
    if (e.input.type == EventType::suggestion && !e.input.metadata.value("partial", false)) return e;
  }
  return std::nullopt;
}

std::int64_t latest(const EventClient& client) {
  auto batch = client.events(0);
  if (!batch) die(batch.error());
  return batch->latest_sequence;
}

Event wait_answer(const EventClient& client, std::int64_t after, testing::Child& child) {
  for (;;) {
    if (auto found = answer_after(client, after)) return *found;
    if (child.wait_for(5ms)) die("the worker ended: " + child.err());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TOVRIN_WORKER_PROGRAM;
  testing::TempDir dir("tovrin-endless-bench");
  auto bridge = testing::Bridge::start();
  testing::FakeChatServer chat("Instant.");
  testing::ScriptedReply endless;
  endless.content_type = "text/event-stream";
  endless.pieces = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ab \"}}]}\n\n"};
  endless.after_pieces = testing::ScriptedReply::After::endless;
  chat.script(endless);

  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  auto client = EventClient::create(url);
  if (!client) die(client.error());
  testing::Child child(
      program,
      {"reasoner", "--bridge", url, "--session", "bench", "--connector", "openai", "--base-url", chat.base_url(),
       "--model", "m", "--silence", "0.3"},
      {{"TOVRIN_OWNER_PID", ""}, {"OPENAI_API_KEY", ""}}, dir.path()
  );
  while (latest(*client) < 1)
    if (child.wait_for(5ms)) die("the worker ended: " + child.err());

  std::int64_t seen = latest(*client);
  if (!client->publish(transcript("How would you scale the endless service?"))) die("post failed");
  const auto asked = Clock::now();
  const Event first = wait_answer(*client, seen, child);
  const double ended = seconds_since(asked);
  const double cpu = cpu_seconds(child.pid());
  const long peak = peak_rss_kib(child.pid());

  seen = latest(*client);
  if (!client->publish(transcript("What did you learn from it?"))) die("post failed");
  const auto next = Clock::now();
  (void)wait_answer(*client, seen, child);
  const double next_waited = seconds_since(next);

  std::printf("%-44s %.1f s\n", "endless stream: question to its end", ended);
  std::printf(
      "%-44s %s (%zu characters)\n", "  ended as", to_string(first.input.type).data(),
      text::code_point_count(first.input.text)
  );
  std::printf("%-44s %.1f s\n", "  reasoner CPU time", cpu);
  std::printf("%-44s %.1f MiB\n", "  reasoner peak resident memory", static_cast<double>(peak) / 1024);
  std::printf("%-44s %.1f s\n", "next question to its answer", next_waited);
  return 0;
}
