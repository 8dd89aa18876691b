// The real tovrin-bridge flooded with events of almost 1 MiB, then polled for
// everything by three clients at once while a page-like probe asks for
// health on a kept-alive connection. Prints the probe's latency without and
// with the three pollers (median, p99, max), the pollers' answers, and the
// bridge's resident memory: idle, after the flood and the most seen while
// polled.
//
// Bridge and bench run on `cores` CPUs (the machine the tests assume has
// two), so the bridge serves with that many threads and the probe shares one
// with a poller. `program` runs another build of the bridge (an older one,
// for a figure before a change).
//
//   bridge_memory [events=300] [seconds=10] [cores=2] [program]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bridge/bench_bridge.h"
#include "harness/bridge_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovrin::bench::limit_cores;
using tovrin::bench::print_probe;
using tovrin::bench::Probe;
using tovrin::bench::probe_health;
using tovrin::bench::rss_kib;
using tovrin::testing::connect_loopback;
using tovrin::testing::free_loopback_port;
using tovrin::testing::send_all;

// A kept-alive connection that asks for everything and reads each answer
// through without keeping it. False when the bridge did not answer 200.
class FullPoller {
 public:
  explicit FullPoller(int port) : port_(port) {}
  ~FullPoller() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool poll(long long& bytes) {
    if (fd_ < 0) fd_ = connect_loopback(port_);
    if (fd_ < 0) return false;
    const std::string request =
        "GET /api/v1/events?after=0&limit=1000 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    if (!send_all(fd_, request)) return reconnect();
    const auto answer = tovrin::bench::read_answer(fd_);
    if (answer.status == 0) return reconnect();
    bytes = answer.bytes;
    return answer.status == 200;
  }

 private:
  bool reconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }

  int port_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::stoi(argv[1]) : 300;
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 10;
  const int cores = argc > 3 ? std::stoi(argv[3]) : 2;
  const std::string program = argc > 4 ? argv[4] : TOVRIN_BRIDGE_PROGRAM;
  limit_cores(cores);

  const int port = free_loopback_port();
  auto bridge = tovrin::bench::start_bridge(port, tovrin::proc::Stdio::null, program);
  if (!bridge) return 1;
  const pid_t pid = bridge->pid();
  const long rss_idle = rss_kib(pid);

  auto poster = tovrin::bench::make_client(port);
  const auto flood_start = Clock::now();
  const int posted = tovrin::bench::post_large_events(poster, events);
  const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
  const long rss_flooded = rss_kib(pid);

  auto probe_client = tovrin::bench::make_client(port);
  const Probe quiet = probe_health(probe_client, std::chrono::seconds(seconds));

  std::atomic<bool> polling{true};
  std::atomic<long long> polls{0}, poll_failures{0}, poll_bytes{0};
  std::atomic<long> rss_polled{0};
  std::vector<std::thread> pollers;
  for (int p = 0; p < 3; ++p)
    pollers.emplace_back([&] {
      FullPoller poller(port);
      while (polling) {
        long long bytes = 0;
        if (poller.poll(bytes)) {
          ++polls;
          poll_bytes += bytes;
        } else {
          ++poll_failures;
        }
      }
    });
  std::thread sampler([&] {
    while (polling) {
      rss_polled = std::max(rss_polled.load(), rss_kib(pid));
      std::this_thread::sleep_for(20ms);
    }
  });
  // The pollers' first answers are under way before the probe starts.
  std::this_thread::sleep_for(500ms);
  const Probe busy = probe_health(probe_client, std::chrono::seconds(seconds));
  polling = false;
  for (auto& thread : pollers) thread.join();
  sampler.join();
  bridge->terminate(2s);

  std::printf(
      "bridge memory: %d events of %.2f MiB posted in %.1f s (%d stored), %d cores\n", events,
      tovrin::bench::LargeEvents::mib(), flood_seconds, posted, cores
  );
  print_probe("alone", quiet);
  print_probe("with 3 full polls", busy);
  std::printf(
      "  full polls            %lld answered (%lld failed), %.1f MiB each on average\n", polls.load(),
      poll_failures.load(),
      polls ? static_cast<double>(poll_bytes.load()) / static_cast<double>(polls.load()) / (1 << 20) : 0.0
  );
  std::printf(
      "  bridge RSS MiB        idle %.1f  after the flood %.1f  most while polled %.1f\n",
      static_cast<double>(rss_idle) / 1024.0, static_cast<double>(rss_flooded) / 1024.0,
      static_cast<double>(rss_polled.load()) / 1024.0
  );
  return quiet.failures == 0 && busy.failures == 0 ? 0 : 1;
}
