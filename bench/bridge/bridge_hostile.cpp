// The real tovrin-bridge under attack: slow clients that send one header line
// a second (reconnecting whenever the bridge cuts them off) and connections
// flooding it with header lines or oversized chunked bodies, while a page-like
// client asks for health and polls for events on a kept-alive connection.
// Prints the probe's latency (median, p99, max, share within 50 ms), the
// bridge's largest resident memory seen, and what the attackers sent.
//
//   bridge_hostile [seconds=30] [slow=64] [flooders=4]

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
using tovrin::bench::percentile;
using tovrin::bench::rss_kib;
using tovrin::testing::connect_loopback;
using tovrin::testing::free_loopback_port;
using tovrin::testing::send_all;

// Whatever the bridge sent is read and dropped, so its answers never block it.
void drain(int fd) {
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 30;
  const int slow_count = argc > 2 ? std::stoi(argv[2]) : 64;
  const int flooders = argc > 3 ? std::stoi(argv[3]) : 4;
  const int port = free_loopback_port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  auto bridge = tovrin::bench::start_bridge(port);
  if (!bridge) return 1;
  auto probe = tovrin::bench::make_client(port);
  const long rss_idle = rss_kib(bridge->pid());
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<bool> running{true};
  std::atomic<long long> slow_reconnects{0}, flood_bytes{0}, flood_refusals{0};

  std::thread slow([&] {
    std::vector<int> sockets(static_cast<std::size_t>(slow_count), -1);
    while (running) {
      for (int& fd : sockets) {
        if (fd >= 0 && !send_all(fd, "X-Slow: 1\r\n")) {
          ::close(fd);
          fd = -1;
          ++slow_reconnects;
        }
        if (fd < 0) {
          fd = connect_loopback(port);
          if (fd >= 0) send_all(fd, "GET /api/v1/health HTTP/1.1\r\n" + host);
        }
        if (fd >= 0) drain(fd);
      }
      std::this_thread::sleep_for(1s);
    }
    for (int fd : sockets)
      if (fd >= 0) ::close(fd);
  });

  std::vector<std::thread> floods;
  for (int f = 0; f < flooders; ++f)
    floods.emplace_back([&, f] {
      std::string lines;
      while (lines.size() < (256u << 10)) lines += "X-Flood: " + std::string(500, 'a') + "\r\n";
      std::string chunks;
      while (chunks.size() < (256u << 10)) chunks += "8000\r\n" + std::string(0x8000, 'b') + "\r\n";
      // Half the flooders send header lines, half a chunked body without end.
      const bool headers = f % 2 == 0;
      const std::string head = headers ? "GET /api/v1/health HTTP/1.1\r\n" + host
                                       : "POST /api/v1/events HTTP/1.1\r\n" + host +
                                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
      while (running) {
        const int fd = connect_loopback(port);
        if (fd < 0) continue;
        bool open = send_all(fd, head);
        while (open && running) {
          open = send_all(fd, headers ? lines : chunks);
          if (open) flood_bytes += static_cast<long long>((headers ? lines : chunks).size());
          drain(fd);
        }
        ++flood_refusals;
        ::close(fd);
      }
    });

  std::vector<double> latencies;
  long long failures = 0;
  long rss_max = 0;
  long long after = 0;
  for (int round = 0; Clock::now() < end; ++round) {
    const bool health = round % 2 == 0;
    const auto sent = Clock::now();
    auto answer = probe.Get(health ? std::string("/api/v1/health") : "/api/v1/events?after=" + std::to_string(after));
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (!answer || answer->status != 200) ++failures;
    rss_max = std::max(rss_max, rss_kib(bridge->pid()));
    std::this_thread::sleep_for(50ms);
  }
  running = false;
  slow.join();
  for (auto& thread : floods) thread.join();
  rss_max = std::max(rss_max, rss_kib(bridge->pid()));
  bridge->terminate(2s);

  std::sort(latencies.begin(), latencies.end());
  const auto within = std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms <= 50.0; });
  std::printf(
      "bridge hostile: %d s, %d slow clients, %d flooders (header lines / chunked bodies)\n", seconds, slow_count,
      flooders
  );
  std::printf(
      "  probe latency ms  median %.2f  p99 %.2f  max %.2f  (%zu requests, %lld failed)\n", percentile(latencies, 0.5),
      percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back(), latencies.size(), failures
  );
  std::printf(
      "  within 50 ms      %.1f %%\n",
      latencies.empty() ? 0.0 : 100.0 * static_cast<double>(within) / static_cast<double>(latencies.size())
  );
  std::printf(
      "  bridge RSS MiB    idle %.1f  max under attack %.1f\n", static_cast<double>(rss_idle) / 1024.0,
      static_cast<double>(rss_max) / 1024.0
  );
  std::printf(
      "  attackers         %.1f MiB flooded, %lld flood connections cut, %lld slow clients cut\n",
      static_cast<double>(flood_bytes.load()) / (1024.0 * 1024.0), flood_refusals.load(), slow_reconnects.load()
  );
  return failures == 0 ? 0 : 1;
}
