// Load on the real tovrin-bridge over loopback: pollers at the page's 180 ms
// and producers posting as fast as they can, for a fixed number of events.
// Prints POSTs per second, poll latency (median, p99, max) and the bridge's
// resident memory after the run, and checks under load that numbering has no
// gap and no duplicate.
//
// Then the bridge side by side with a FastAPI peer (fastapi_peer.py: the same
// four routes on uvicorn, Debian's python3-fastapi and python3-uvicorn), each
// on its own: POSTs per second over 4 kept-alive connections, and the p99
// latency of a post over 32; with the bridge's ratio to the peer. The
// bridge's figures once more with its access log read through a pipe, as the
// desktop reads it (the ratio uses the figures with the log to /dev/null, as
// the peer's).
//
//   bridge_load [events=100000] [producers=4] [pollers=4] [seconds per figure=3]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/bridge/bench_bridge.h"
#include "common/proc.h"
#include "harness/child.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovrin::bench::make_client;
using tovrin::bench::percentile;
using tovrin::bench::rss_kib;
using tovrin::bench::start_bridge;
using tovrin::testing::free_loopback_port;

constexpr auto kPollInterval = 180ms;
constexpr auto kRunBound = 300s;  // the whole run stops by itself after this

struct PollerResult {
  std::vector<double> latencies_ms;
  long long polls = 0;
  long long events_seen = 0;
  long long dropped_before_seen = 0;  // fell out of the 5000-event store between polls
  long long violations = 0;
  std::string first_violation;
};

constexpr const char* kEventBody = R"({"type":"transcript","speaker":"interviewer","text":"Tell me about a project )"
                                   R"(you are proud of.","runner_id":"bench","confidence":0.93,)"
                                   R"("metadata":{"audio":"interviewer-000042.wav"}})";

bool wait_for_health(int port, std::chrono::seconds limit) {
  auto client = make_client(port);
  const auto deadline = Clock::now() + limit;
  while (!client.Get("/api/v1/health")) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Figures {
  double posts_per_second = 0;  // at 4 connections
  double p99_ms = 0;            // at 32 connections
  long long failures = 0;
};

// `connections` clients, each posting on its own kept-alive connection as
// fast as answers come back, for `seconds`.
void post_for(
    int port, int connections, double seconds, long long& posts, std::vector<double>& latencies_ms, long long& failures
) {
  std::vector<std::vector<double>> taken(static_cast<std::size_t>(connections));
  std::atomic<long long> failed{0};
  std::vector<std::thread> threads;
  const auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      auto client = make_client(port);
      auto& mine = taken[static_cast<std::size_t>(c)];
      while (Clock::now() < stop) {
        const auto sent = Clock::now();
        auto answer = client.Post("/api/v1/events", kEventBody, "application/json");
        if (!answer || answer->status != 200) {
          ++failed;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
    });
  for (auto& thread : threads) thread.join();
  posts = 0;
  latencies_ms.clear();
  for (const auto& list : taken) {
    posts += static_cast<long long>(list.size());
    latencies_ms.insert(latencies_ms.end(), list.begin(), list.end());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  failures = failed;
}

Figures measure_server(int port, double seconds) {
  Figures figures;
  long long posts = 0, failures = 0;
  std::vector<double> latencies;
  post_for(port, 4, seconds, posts, latencies, failures);
  figures.posts_per_second = static_cast<double>(posts) / seconds;
  figures.failures += failures;
  post_for(port, 32, seconds, posts, latencies, failures);
  figures.p99_ms = percentile(latencies, 0.99);
  figures.failures += failures;
  return figures;
}

// The peer writes its access log too (to /dev/null, as the bridge's).
std::optional<tovrin::proc::Child> start_peer(int port) {
  tovrin::proc::Command command;
  command.program = "/usr/bin/python3";
  command.args = {TOVRIN_FASTAPI_PEER, std::to_string(port), "/nonexistent"};
  command.stdout_mode = tovrin::proc::Stdio::null;
  command.stderr_mode = tovrin::proc::Stdio::null;
  auto peer = tovrin::proc::spawn(command);
  if (!peer) return std::nullopt;
  if (!wait_for_health(port, 30s)) {
    peer->terminate(2s);
    return std::nullopt;
  }
  return std::move(*peer);
}

void compare_with_peer(double seconds) {
  std::printf("\nside by side (each alone, %.0f s a figure; POST /api/v1/events)\n", seconds);
  Figures bridge_figures;
  {
    const int port = free_loopback_port();
    auto bridge = start_bridge(port);
    if (!bridge) return;
    bridge_figures = measure_server(port, seconds);
    bridge->terminate(2s);
  }
  std::printf(
      "  tovrin-bridge      POST/s at 4 connections %8.0f   p99 at 32 connections %7.2f ms%s\n",
      bridge_figures.posts_per_second, bridge_figures.p99_ms, bridge_figures.failures ? "  (requests failed)" : ""
  );
  // The desktop reads the bridge's output through a pipe, so every write of
  // access lines may wake a reader: the same figures with such a reader.
  {
    const int port = free_loopback_port();
    auto bridge = start_bridge(port, tovrin::proc::Stdio::pipe);
    if (!bridge) return;
    const tovrin::proc::UniqueFd log = bridge->take_stdout();
    std::thread reader([fd = log.get()] {
      char lines[65536];
      while (::read(fd, lines, sizeof lines) > 0) {
      }
    });
    const Figures piped = measure_server(port, seconds);
    bridge->terminate(2s);
    reader.join();
    std::printf(
        "  ... its log piped  POST/s at 4 connections %8.0f   p99 at 32 connections %7.2f ms%s\n",
        piped.posts_per_second, piped.p99_ms, piped.failures ? "  (requests failed)" : ""
    );
  }
  const int port = free_loopback_port();
  auto peer = start_peer(port);
  if (!peer) {
    std::printf(
        "  FastAPI peer: cannot start /usr/bin/python3 %s (install python3-fastapi python3-uvicorn)\n",
        TOVRIN_FASTAPI_PEER
    );
    return;
  }
  const Figures peer_figures = measure_server(port, seconds);
  peer->terminate(2s);
  std::printf(
      "  FastAPI + uvicorn  POST/s at 4 connections %8.0f   p99 at 32 connections %7.2f ms%s\n",
      peer_figures.posts_per_second, peer_figures.p99_ms, peer_figures.failures ? "  (requests failed)" : ""
  );
  const double ratio =
      peer_figures.posts_per_second > 0 ? bridge_figures.posts_per_second / peer_figures.posts_per_second : 0;
  std::printf(
      "  ratio: bridge POST/s = %.1fx the peer's (goal >= 20x); bridge p99 %.2f ms (goal <= 5 ms), peer p99 %.2f ms\n",
      ratio, bridge_figures.p99_ms, peer_figures.p99_ms
  );
}

}  // namespace

int main(int argc, char** argv) {
  const long long events = argc > 1 ? std::stoll(argv[1]) : 100000;
  const int producers = argc > 2 ? std::stoi(argv[2]) : 4;
  const int pollers = argc > 3 ? std::stoi(argv[3]) : 4;
  const double figure_seconds = argc > 4 ? std::stod(argv[4]) : 3.0;
  const int port = free_loopback_port();

  auto bridge = start_bridge(port);
  if (!bridge) return 1;
  const auto run_deadline = Clock::now() + kRunBound;

  // Producers.
  std::atomic<long long> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::vector<long long>> numbers(static_cast<std::size_t>(producers));
  std::vector<std::thread> producer_threads;
  const auto start = Clock::now();
  for (int p = 0; p < producers; ++p)
    producer_threads.emplace_back([&, p] {
      auto client = make_client(port);
      auto& mine = numbers[static_cast<std::size_t>(p)];
      while (next++ < events && Clock::now() < run_deadline) {
        auto answer = client.Post("/api/v1/events", kEventBody, "application/json");
        if (!answer || answer->status != 200) {
          failed = true;
          return;
        }
        const auto body = std::string_view(answer->body);
        const auto at = body.rfind("\"sequence\":");
        mine.push_back(std::stoll(std::string(body.substr(at + 11))));
      }
    });

  // Pollers, like the page: after the last sequence seen, every 180 ms, at
  // once again while a batch comes back full.
  std::atomic<bool> producing{true};
  std::vector<PollerResult> poll_results(static_cast<std::size_t>(pollers));
  std::vector<std::thread> poller_threads;
  for (int q = 0; q < pollers; ++q)
    poller_threads.emplace_back([&, q] {
      auto client = make_client(port);
      auto& result = poll_results[static_cast<std::size_t>(q)];
      long long after = 0;
      auto violation = [&](const std::string& what) {
        if (result.violations++ == 0) result.first_violation = what;
      };
      while (Clock::now() < run_deadline) {
        const bool last_round = !producing.load();
        const auto sent = Clock::now();
        auto answer = client.Get("/api/v1/events?after=" + std::to_string(after));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        result.latencies_ms.push_back(ms);
        ++result.polls;
        if (!answer || answer->status != 200) {
          violation("poll failed");
          std::this_thread::sleep_for(kPollInterval);
          continue;
        }
        const auto batch = nlohmann::json::parse(answer->body);
        const auto& list = batch.at("events");
        const long long latest = batch.at("latest_sequence").get<long long>();
        long long expected = after + 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
          const long long sequence = list[i].at("sequence").get<long long>();
          if (sequence <= after) violation("duplicate sequence " + std::to_string(sequence));
          if (i == 0 && sequence > expected) result.dropped_before_seen += sequence - expected;
          if (i > 0 && sequence != expected) violation("gap before sequence " + std::to_string(sequence));
          expected = sequence + 1;
          after = sequence;
          ++result.events_seen;
        }
        if (latest < after) violation("latest_sequence below a returned sequence");
        if (list.size() == 200) continue;
        if (last_round && after >= events) break;
        std::this_thread::sleep_for(kPollInterval);
      }
    });

  for (auto& thread : producer_threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  producing = false;
  for (auto& thread : poller_threads) thread.join();
  const long rss = rss_kib(bridge->pid());

  // Every answer to a post carried its own number: together exactly 1..N.
  std::vector<long long> all;
  for (const auto& list : numbers) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  long long number_faults = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] != static_cast<long long>(i) + 1) ++number_faults;

  std::vector<double> latencies;
  long long violations = 0, polls = 0, dropped = 0;
  std::string first_violation;
  for (auto& r : poll_results) {
    latencies.insert(latencies.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    violations += r.violations;
    polls += r.polls;
    dropped += r.dropped_before_seen;
    if (first_violation.empty()) first_violation = r.first_violation;
  }
  std::sort(latencies.begin(), latencies.end());

  bridge->terminate(2s);

  std::printf(
      "bridge load: %lld events, %d producers, %d pollers every %lld ms\n", events, producers, pollers,
      static_cast<long long>(kPollInterval.count())
  );
  std::printf(
      "  POSTs/s           %.0f  (%zu posts in %.2f s)\n", static_cast<double>(all.size()) / seconds, all.size(),
      seconds
  );
  std::printf(
      "  poll latency ms   median %.2f  p99 %.2f  max %.2f  (%lld polls)\n", percentile(latencies, 0.5),
      percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back(), polls
  );
  std::printf("  events missed by pollers (dropped from the 5000-event store between polls): %lld\n", dropped);
  std::printf("  bridge RSS after the run: %.1f MiB\n", static_cast<double>(rss) / 1024.0);
  const bool complete = static_cast<long long>(all.size()) == events && !failed;
  std::printf(
      "  invariants: %s (post numbers %s, poll gaps/duplicates %lld%s%s)\n",
      complete && number_faults == 0 && violations == 0 ? "OK" : "VIOLATED",
      number_faults == 0 ? "1..N exactly" : "wrong", violations, first_violation.empty() ? "" : ": ",
      first_violation.c_str()
  );
  compare_with_peer(figure_seconds);
  return complete && number_faults == 0 && violations == 0 ? 0 : 1;
}
