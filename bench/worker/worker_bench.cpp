// tovrin-worker against the real bridge and an instant chat endpoint, and
// the capture adapter with the real ffmpeg. Prints:
// - the reasoner's delay from the last fragment to its question at the
//   bridge (goal: the silence + 0.25 s), and from the question to the
//   suggestion (goal 0.1 s), median and worst of a number of questions;
// - the idle reasoner's CPU use over 10 s (goal 1% of a core);
// - with PULSE_SERVER set (tests/harness/with-pulseaudio): the adapter's CPU
//   use and resident memory while recording (goals 1% and 10 MiB), and the
//   time from SIGTERM to its exit (goal 1 s).
//
//   worker_bench [questions=20]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrin;
using namespace tovrin::sidecar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSilence = 1.4;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system time of a process in seconds.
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

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

double cpu_share(pid_t pid, std::chrono::seconds window) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(window);
  return (cpu_seconds(pid) - before) / static_cast<double>(window.count());
}

void report(const char* what, std::vector<double> values, double goal) {
  std::ranges::sort(values);
  std::printf(
      "%-40s median %.3f s  worst %.3f s  (goal %.3f s)\n", what, values[values.size() / 2], values.back(), goal
  );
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

std::size_t count(const EventClient& client, EventType type) {
  auto batch = client.events(0);
  if (!batch) die(batch.error());
  return static_cast<std::size_t>(std::ranges::count_if(batch->events, [&](const Event& e) {
    return e.input.type == type;
  }));
}

void wait_count(const EventClient& client, EventType type, std::size_t n, testing::Child& child) {
  while (count(client, type) < n) {
    if (child.wait_for(2ms)) die("the worker ended: " + child.err());
  }
}

void reasoner(int questions) {
  testing::TempDir dir("tovrin-worker-bench");
  auto bridge = testing::Bridge::start();
  testing::FakeChatServer chat("Instant.");
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  auto client = EventClient::create(url);
  if (!client) die(client.error());
  testing::Child child(
      TOVRIN_WORKER_PROGRAM,
      {"reasoner", "--bridge", url, "--session", "bench", "--connector", "openai", "--base-url", chat.base_url(),
       "--model", "m"},
      {{"TOVRIN_OWNER_PID", ""}, {"OPENAI_API_KEY", ""}}, dir.path()
  );
  wait_count(*client, EventType::runner_status, 1, child);
  std::vector<double> to_question, to_suggestion;
  for (int i = 1; i <= questions; ++i) {
    if (!client->publish(transcript("How would you scale service " + std::to_string(i) + "?"))) die("post failed");
    const auto posted = Clock::now();
    wait_count(*client, EventType::question, static_cast<std::size_t>(i), child);
    to_question.push_back(seconds_since(posted));
    const auto asked = Clock::now();
    wait_count(*client, EventType::suggestion, static_cast<std::size_t>(i), child);
    to_suggestion.push_back(seconds_since(asked));
  }
  report("last fragment to question", to_question, kSilence + 0.25);
  report("question to suggestion", to_suggestion, 0.1);
  std::printf("%-40s %.2f%% of a core (goal 1%%)\n", "idle reasoner CPU", 100 * cpu_share(child.pid(), 10s));
}

void adapter() {
  if (!std::getenv("PULSE_SERVER")) {
    std::printf("adapter: skipped (run under tests/harness/with-pulseaudio)\n");
    return;
  }
  testing::TempDir dir("tovrin-worker-bench");
  const fs::path segments = dir / "segments";
  testing::Child child(
      TOVRIN_WORKER_PROGRAM, {"capture-ffmpeg", "--segments", segments.string()}, {{"TOVRIN_OWNER_PID", ""}}, dir.path()
  );
  std::error_code error;
  while (!fs::exists(segments / "interviewer-000000.wav", error) ||
         !fs::exists(segments / "candidate-000000.wav", error))
    if (child.wait_for(10ms)) die("the adapter ended: " + child.err());
  std::printf("%-40s %.2f%% of a core (goal 1%%)\n", "adapter CPU while recording", 100 * cpu_share(child.pid(), 10s));
  std::printf(
      "%-40s %.1f MiB (goal 10 MiB)\n", "adapter resident memory", static_cast<double>(rss_kib(child.pid())) / 1024
  );
  const auto stop = Clock::now();
  child.signal(SIGTERM);
  auto exit = child.wait_for(60s);
  if (!exit || !exit->exited || exit->status != 0) die("the adapter did not stop cleanly: " + child.err());
  std::printf("%-40s %.3f s (goal 1 s)\n", "SIGTERM to exit", seconds_since(stop));
}

}  // namespace

int main(int argc, char** argv) {
  const int questions = argc > 1 ? std::atoi(argv[1]) : 20;
  if (questions < 1) die("usage: worker_bench [questions=20]");
  reasoner(questions);
  adapter();
  return 0;
}
