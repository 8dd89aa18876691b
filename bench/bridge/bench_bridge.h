#pragma once
// What the bridge benches share: the freshly built bridge started on a free
// loopback port, a kept-alive client, its resident memory and percentiles,
// a flood of events of almost 1 MiB, an answer read through on a raw
// connection, and a page-like health probe.

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/proc.h"
#include "harness/child.h"

namespace tovrin::bench {

// Keeps this process and every child it starts on the first `cores` CPUs it
// may use.
inline void limit_cores(int cores) {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  ::sched_setaffinity(0, sizeof chosen, &chosen);
}

inline long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// `sorted` must be sorted.
inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

inline httplib::Client make_client(int port) {
  using namespace std::chrono_literals;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);
  client.set_write_timeout(5s);
  return client;
}

// The bridge on `port`, once it answers health; nothing (and the reason on
// stderr) when it does not start. Its access log goes to `log`.
inline std::optional<proc::Child> start_bridge(
    int port, proc::Stdio log = proc::Stdio::null, const std::string& program = TOVRIN_BRIDGE_PROGRAM
) {
  using namespace std::chrono_literals;
  proc::Command command;
  command.program = program;
  command.args = {"--host", "127.0.0.1", "--port", std::to_string(port)};
  command.environment = {{"TOVRIN_OWNER_PID", ""}};
  command.stdout_mode = log;
  command.stderr_mode = proc::Stdio::inherit;
  auto bridge = proc::spawn(command);
  if (!bridge) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), bridge.error().c_str());
    return std::nullopt;
  }
  auto client = make_client(port);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!client.Get("/api/v1/health")) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the bridge did not answer\n");
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::move(*bridge);
}

// Events of almost 1 MiB, each accepted by the bridge before and after its
// memory was bounded: a long session id and 60,000 bytes of metadata.
struct LargeEvents {
  static constexpr std::size_t kSessionBytes = 960000;
  static constexpr std::size_t kMetadataBytes = 60000;
  static constexpr double mib() { return static_cast<double>(kSessionBytes + kMetadataBytes) / (1 << 20); }
};

// Posts `count` large events; answers how many the bridge stored.
inline int post_large_events(httplib::Client& client, int count) {
  const std::string metadata(LargeEvents::kMetadataBytes, 'm');
  const std::string session(LargeEvents::kSessionBytes, 's');
  int posted = 0;
  for (int i = 0; i < count; ++i) {
    const std::string body = R"({"type":"transcript","text":"flood )" + std::to_string(i) + R"(","session_id":")" +
                             session + R"(","metadata":{"pad":")" + metadata + R"("}})";
    auto answer = client.Post("/api/v1/events", body, "application/json");
    if (answer && answer->status == 200) ++posted;
  }
  return posted;
}

// One answer read through on a kept-alive connection: its status (0 when the
// connection failed or the head had no length) and its body's size; the body
// itself into `body` unless that is null, so a poller that only counts bytes
// keeps none of them.
struct RawAnswer {
  int status = 0;
  long long bytes = 0;
};
inline RawAnswer read_answer(int fd, std::string* body = nullptr) {
  std::string raw;
  char buffer[1 << 16];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    raw.append(buffer, static_cast<std::size_t>(n));
    head_end = raw.find("\r\n\r\n");
  }
  const auto length_at = raw.find("Content-Length: ");
  if (length_at == std::string::npos || length_at > head_end) return {};
  const long long length = std::stoll(raw.substr(length_at + 16, 20));
  long long have = static_cast<long long>(raw.size() - (head_end + 4));
  if (body) *body = raw.substr(head_end + 4);
  while (have < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    if (body) body->append(buffer, static_cast<std::size_t>(n));
    have += n;
  }
  return {std::stoi(raw.substr(9, 3)), length};
}

// A page-like probe: health asked every 10 ms on a kept-alive connection
// for `length`; the latencies sorted.
struct Probe {
  std::vector<double> latencies_ms;
  long long failures = 0;
};
inline Probe probe_health(httplib::Client& client, std::chrono::seconds length) {
  using Clock = std::chrono::steady_clock;
  Probe probe;
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    auto answer = client.Get("/api/v1/health");
    probe.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (!answer || answer->status != 200) ++probe.failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(probe.latencies_ms.begin(), probe.latencies_ms.end());
  return probe;
}
inline void print_probe(const char* label, const Probe& probe) {
  const auto& l = probe.latencies_ms;
  std::printf(
      "  health %-24s median %.2f  p99 %.2f  max %.2f ms  (%zu probes, %lld failed)\n", label, percentile(l, 0.5),
      percentile(l, 0.99), l.empty() ? 0.0 : l.back(), l.size(), probe.failures
  );
}

}  // namespace tovrin::bench
