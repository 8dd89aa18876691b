// The real tovrin-bridge with its store full of events of almost 1 MiB, then
// `clients` connections that each ask for the largest answer (8 MiB) and
// never read a byte of it, held open for `seconds`. Meanwhile a page-like
// probe asks for health on a kept-alive connection and a poller walks every
// event as the page does, reading each answer through. Prints the probe's
// latency alone and with the unread clients (median, p99, max), the bridge's
// resident memory (idle, stored, the most while the clients held on, after
// they left), what the unread clients were answered, and what the walker got.
//
// Bridge and bench run on `cores` CPUs. `program` runs another build of the
// bridge (an older one, for a figure before a change).
//
//   bridge_unread [clients=1000] [seconds=10] [cores=2] [program]
//
// Figures (release build, 2 cores of a shared 8-core machine whose load
// average was 36 to 41 throughout; the same bench against both bridges):
//
//   before (answers built whole and kept, connections unbounded), 300 clients
//   for 10 s (1,000 would have taken some 8 GiB):
//     health alone     median 0.34  p99 1.17 ms
//     health held      median 406.65  p99 1001.21  max 1001.21 ms (23 probes)
//     clients          111 answered 200 and kept, 189 not yet served
//     walker           1 answer, no walk finished
//     RSS MiB          stored 70.9, most while held 953.2 (and rising)
//   after (at most 256 connections, the rest in the backlog; at most 48 MiB
//   of answers kept for slow readers, a poll that does not fit refused 503
//   before it is written):
//     300 clients, 10 s:  health p99 19.39 (median 0.33, max 120.59) ms;
//                         26 answered 200, 274 refused 503;
//                         RSS most 140.7 MiB; walker 3 walks, 2 refused
//     1000 clients, 10 s: health p99 90.43 (median 0.40, max 1297.64) ms;
//                         43 answered 200, 937 refused 503, 20 waiting;
//                         RSS most 161.3 MiB
//     1000 clients, 20 s: health p99 34.64 (median 0.42, max 839.58) ms;
//                         56 answered 200, 944 refused 503;
//                         RSS most 153.9 MiB; walker 5 walks, 1 refused
//   The worst probes fall in the first second, while the 1,000 connections
//   are being opened on the same two cores.

#include <sys/resource.h>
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

std::string poll_request(int port, long long after) {
  return "GET /api/v1/events?after=" + std::to_string(after) +
         "&limit=1000 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

long long json_integer_after(const std::string& text, const std::string& key, std::size_t from = 0) {
  const auto at = text.find(key, from);
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + key.size(), 20));
}

struct Walks {
  std::atomic<long long> complete{0}, answers{0}, refused{0}, failed{0}, gaps{0};
};

// Walks from 0 to the newest event, again and again, as the page catches up:
// each answer's events must continue the last one's.
void walk(int port, std::atomic<bool>& running, Walks& walks) {
  int fd = -1;
  long long after = 0;
  while (running) {
    if (fd < 0) fd = connect_loopback(port);
    if (fd < 0 || !send_all(fd, poll_request(port, after))) {
      ++walks.failed;
      if (fd >= 0) ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(100ms);
      continue;
    }
    std::string body;
    const int status = tovrin::bench::read_answer(fd, &body).status;
    if (status == 503) {
      ++walks.refused;
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(200ms);
      continue;
    }
    if (status != 200) {
      ++walks.failed;
      ::close(fd);
      fd = -1;
      continue;
    }
    ++walks.answers;
    const long long latest = json_integer_after(body, "\"latest_sequence\":");
    long long last = after;
    for (std::size_t at = body.find("\"sequence\":"); at != std::string::npos;
         at = body.find("\"sequence\":", at + 1)) {
      const long long sequence = json_integer_after(body, "\"sequence\":", at);
      if (last != 0 && sequence != last + 1) ++walks.gaps;
      last = sequence;
    }
    after = last;
    if (after >= latest) {
      ++walks.complete;
      after = 0;
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::stoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 10;
  const int cores = argc > 3 ? std::stoi(argv[3]) : 2;
  const std::string program = argc > 4 ? argv[4] : TOVRIN_BRIDGE_PROGRAM;
  limit_cores(cores);
  // A descriptor per client; the bridge raises its own limit the same way.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  const int port = free_loopback_port();
  auto bridge = tovrin::bench::start_bridge(port, tovrin::proc::Stdio::null, program);
  if (!bridge) return 1;
  const pid_t pid = bridge->pid();
  const long rss_idle = rss_kib(pid);

  // More than the store keeps, so a full poll is as large as an answer gets.
  auto poster = tovrin::bench::make_client(port);
  const int posted = tovrin::bench::post_large_events(poster, 80);
  const long rss_stored = rss_kib(pid);

  auto probe_client = tovrin::bench::make_client(port);
  const Probe quiet = probe_health(probe_client, 3s);

  std::atomic<bool> running{true};
  std::atomic<long> rss_peak{0};
  std::thread sampler([&] {
    while (running) {
      rss_peak = std::max(rss_peak.load(), rss_kib(pid));
      std::this_thread::sleep_for(20ms);
    }
  });
  Walks walks;
  std::thread walker([&] { walk(port, running, walks); });

  std::vector<int> unread;
  std::atomic<bool> opened{false};
  const auto open_start = Clock::now();
  double open_seconds = 0;
  std::thread opener([&] {
    for (int c = 0; c < clients; ++c) {
      const int fd = connect_loopback(port);
      if (fd < 0) continue;
      // Nothing is ever read: the answer waits in the bridge.
      const int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      if (send_all(fd, poll_request(port, 0)))
        unread.push_back(fd);
      else
        ::close(fd);
    }
    open_seconds = std::chrono::duration<double>(Clock::now() - open_start).count();
    opened = true;
  });
  std::this_thread::sleep_for(500ms);
  const Probe held = probe_health(probe_client, std::chrono::seconds(seconds));
  opener.join();

  // What each unread client has been sent so far, without taking more.
  int ok = 0, refused = 0, nothing = 0;
  for (int fd : unread) {
    char head[12];
    const ssize_t n = ::recv(fd, head, sizeof head, MSG_DONTWAIT | MSG_PEEK);
    const std::string status = n == 12 ? std::string(head + 9, 3) : std::string();
    if (status == "200")
      ++ok;
    else if (status == "503")
      ++refused;
    else
      ++nothing;
  }
  const long rss_held = rss_peak.load();
  for (int fd : unread) ::close(fd);
  running = false;
  walker.join();
  sampler.join();
  std::this_thread::sleep_for(1s);
  const long rss_after = rss_kib(pid);
  const bool healthy_after = static_cast<bool>(probe_client.Get("/api/v1/health"));
  bridge->terminate(2s);

  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf(
      "bridge unread: %d stored events of %.2f MiB, %d clients asking for everything and never reading, "
      "%d cores\n",
      posted, tovrin::bench::LargeEvents::mib(), clients, cores
  );
  print_probe("alone", quiet);
  print_probe("with the unread clients", held);
  std::printf(
      "  unread clients         %zu connected and asked in %.1f s; after %d s: %d answered 200, %d refused "
      "503, %d sent nothing yet\n",
      unread.size(), open_seconds, seconds, ok, refused, nothing
  );
  std::printf(
      "  page-like walker       %lld walks to the newest event, %lld answers, %lld refused 503, %lld failed, "
      "%lld gaps\n",
      walks.complete.load(), walks.answers.load(), walks.refused.load(), walks.failed.load(), walks.gaps.load()
  );
  std::printf(
      "  bridge RSS MiB         idle %.1f  stored %.1f  most while held %.1f  after they left %.1f  (%s)\n",
      mib(rss_idle), mib(rss_stored), mib(rss_held), mib(rss_after), healthy_after ? "healthy" : "NOT answering"
  );
  return quiet.failures == 0 && held.failures == 0 && healthy_after ? 0 : 1;
}
