#pragma once
// What the bridge benches share: the freshly built bridge started on a free
// loopback port, a kept-alive client, its resident memory and percentiles.

#include <sched.h>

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
inline std::optional<proc::Child> start_bridge(int port, proc::Stdio log = proc::Stdio::null,
                                               const std::string& program = TOVRIN_BRIDGE_PROGRAM) {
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

}  // namespace tovrin::bench
