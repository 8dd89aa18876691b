// The real tovrin-bridge under attack: slow clients that send one header line
// a second (reconnecting whenever the bridge cuts them off) and connections
// flooding it with header lines or oversized chunked bodies, while a page-like
// client asks for health and polls for events on a kept-alive connection.
// Prints the probe's latency (median, p99, max, share within 50 ms), the
// bridge's largest resident memory seen, and what the attackers sent.
//
//   bridge_hostile [seconds=30] [slow=64] [flooders=4]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/proc.h"
#include "harness/child.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovrin::testing::free_loopback_port;

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

  tovrin::proc::Command command;
  command.program = TOVRIN_BRIDGE_PROGRAM;
  command.args = {"--host", "127.0.0.1", "--port", std::to_string(port)};
  command.environment = {{"TOVRIN_OWNER_PID", ""}};
  command.stdout_mode = tovrin::proc::Stdio::null;  // the access log
  command.stderr_mode = tovrin::proc::Stdio::inherit;
  auto bridge = tovrin::proc::spawn(command);
  if (!bridge) {
    std::fprintf(stderr, "cannot start %s: %s\n", TOVRIN_BRIDGE_PROGRAM, bridge.error().c_str());
    return 1;
  }
  httplib::Client probe("127.0.0.1", port);
  probe.set_keep_alive(true);
  probe.set_tcp_nodelay(true);
  probe.set_connection_timeout(5s);
  probe.set_read_timeout(5s);
  {
    const auto deadline = Clock::now() + 10s;
    while (!probe.Get("/api/v1/health")) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "the bridge did not answer\n");
        return 1;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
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
          fd = connect_to(port);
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
        const int fd = connect_to(port);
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
  std::printf("bridge hostile: %d s, %d slow clients, %d flooders (header lines / chunked bodies)\n", seconds,
              slow_count, flooders);
  std::printf("  probe latency ms  median %.2f  p99 %.2f  max %.2f  (%zu requests, %lld failed)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back(),
              latencies.size(), failures);
  std::printf("  within 50 ms      %.1f %%\n",
              latencies.empty() ? 0.0 : 100.0 * static_cast<double>(within) / static_cast<double>(latencies.size()));
  std::printf("  bridge RSS MiB    idle %.1f  max under attack %.1f\n", static_cast<double>(rss_idle) / 1024.0,
              static_cast<double>(rss_max) / 1024.0);
  std::printf("  attackers         %.1f MiB flooded, %lld flood connections cut, %lld slow clients cut\n",
              static_cast<double>(flood_bytes.load()) / (1024.0 * 1024.0), flood_refusals.load(),
              slow_reconnects.load());
  return failures == 0 ? 0 : 1;
}
