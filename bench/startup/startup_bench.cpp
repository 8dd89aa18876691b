// Cold start to the first answer, and the memory of the web process, of the
// desktop against a bare WebKitGTK shell under the same Xvfb session: the
// desktop beside a browser that already answers on the debugging port, and
// the desktop starting Debian's Chromium itself. Goal: at most 1.15x the
// bare shell on each figure. Runs the desktop, so it needs a network
// namespace and a Secret Service of its own:
//   tests/harness/in-netns tests/harness/with-secret-service startup_bench BARE_SHELL PROBE [STARTS]
// (the target startup_bench_run does exactly that, on the build it belongs to:
// use the release preset for figures worth quoting).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/desktop_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::Child;
using tovrin::testing::DesktopHome;
using tovrin::testing::Environment;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;

constexpr auto kLimit = 120s;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes whose parent is `parent`, by their short name.
std::map<std::string, pid_t> children_of(pid_t parent) {
  std::map<std::string, pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::string comm = read_text(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found[comm] = static_cast<pid_t>(std::stol(name));
  }
  return found;
}

// Proportional set size in MiB, or 0 when the process is gone.
double pss_mib(pid_t pid) {
  std::istringstream rollup(read_text(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  return 0;
}

struct Start {
  double first_answer_ms = 0;
  double web_mib = 0;                // WebKitWebProcess
  double network_mib = 0;            // WebKitNetworkProcess
  double ui_mib = 0;                 // the shell's own process
  std::optional<double> browser_ms;  // the managed browser answering, when the desktop started it
};

struct Mode {
  std::string label;
  std::vector<std::string> argv;
  Environment environment;
  bool desktop = false;
  bool starts_browser = false;
};

// One start: launched, first answer noted by the probe, memory read once the
// page has settled (the web process's PSS steady for two seconds), stopped.
std::optional<Start> start_once(const Mode& mode, const fs::path& probe_file, const fs::path& log) {
  fs::remove(probe_file);
  Environment env = mode.environment;
  env["TOVRIN_BENCH_FIRST_ANSWER"] = probe_file.string();
  std::optional<FakeDebuggingEndpoint> answering;
  if (mode.desktop && !mode.starts_browser) answering.emplace();

  const std::int64_t launched = monotonic_ns();
  Child shell(mode.argv, {.environment = env, .log = log});
  Start start;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!fs::exists(probe_file)) {
    if (std::chrono::steady_clock::now() > deadline || !shell.running()) {
      std::fprintf(stderr, "%s: no answer; its log:\n%s\n", mode.label.c_str(), read_text(log).c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  start.first_answer_ms = static_cast<double>(std::stoll(read_text(probe_file)) - launched) / 1e6;

  if (mode.starts_browser) {
    while (!tovrin::testing::http_answers(tovrin::identity::kManagedBrowserPort, "/json/version")) {
      if (std::chrono::steady_clock::now() > deadline || !shell.running()) {
        std::fprintf(
            stderr, "%s: the browser never answered; the log:\n%s\n", mode.label.c_str(), read_text(log).c_str()
        );
        return std::nullopt;
      }
      std::this_thread::sleep_for(5ms);
    }
    start.browser_ms = static_cast<double>(monotonic_ns() - launched) / 1e6;
  }

  std::vector<double> samples;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto children = children_of(shell.pid());
    const auto web = children.find("WebKitWebProces");
    if (web != children.end()) {
      samples.push_back(pss_mib(web->second));
      if (samples.size() >= 8) {
        const auto last = std::vector<double>(samples.end() - 8, samples.end());
        const auto [low, high] = std::minmax_element(last.begin(), last.end());
        if (*high - *low < 0.25) {
          start.web_mib = samples.back();
          const auto network = children.find("WebKitNetworkPr");
          if (network != children.end()) start.network_mib = pss_mib(network->second);
          start.ui_mib = pss_mib(shell.pid());
          break;
        }
      }
    }
    std::this_thread::sleep_for(250ms);
  }

  // The desktop ends as on a closed window, stopping what it started.
  shell.signal(SIGTERM);
  if (!shell.wait_for(kLimit)) shell.kill_now();
  while (mode.starts_browser && tovrin::testing::http_answers(tovrin::identity::kManagedBrowserPort, "/json/version") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  return start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench BARE_SHELL PROBE [STARTS]\n");
    return 2;
  }
  const int starts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  // Starts alternate between a stand-in and a real browser on the debugging
  // port. A closed connection leaves the port in TIME_WAIT for a minute, and
  // Chromium does not bind over that; in a namespace of our own, with
  // nothing but loopback, TIME_WAIT can be switched off.
  {
    std::istringstream devices(read_text("/proc/net/dev"));
    std::string line;
    for (int skip = 0; skip < 2 && std::getline(devices, line); ++skip) {
    }
    while (std::getline(devices, line))
      if (line.substr(0, line.find(':')).find_first_not_of(' ') != line.find("lo:")) {
        std::fprintf(stderr, "startup_bench runs in a network namespace of its own: see tests/harness/in-netns\n");
        return 2;
      }
  }
  std::ofstream("/proc/sys/net/ipv4/tcp_max_tw_buckets") << "0\n";
  const std::string probe = fs::absolute(argv[2]).string();
  VirtualDisplay display;
  DesktopHome bare_home("bench-bare");
  DesktopHome answering_home("bench-answering");
  DesktopHome chromium_home("bench-chromium");

  auto environment = [&](const DesktopHome& home) {
    Environment env = home.environment(display.name());
    env["LD_PRELOAD"] = probe;
    // A sanitised build would refuse a library loaded before its runtime.
    env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
    return env;
  };
  const std::vector<Mode> modes = {
      {"bare WebKitGTK shell", {fs::absolute(argv[1]).string()}, environment(bare_home), false, false},
      {"desktop, browser answering", {tovrin::testing::desktop_binary()}, environment(answering_home), true, false},
      {"desktop, starting Chromium", {tovrin::testing::desktop_binary()}, environment(chromium_home), true, true},
  };
  const std::vector<const DesktopHome*> homes = {&bare_home, &answering_home, &chromium_home};

  // One start of each first, unmeasured: the workspace and the browser's
  // profile exist afterwards, as on every start but the very first.
  std::vector<std::vector<Start>> figures(modes.size());
  std::vector<int> failed(modes.size(), 0);
  for (int round = 0; round <= starts; ++round) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      const fs::path root = homes[m]->root;
      auto start = start_once(modes[m], root / "first-answer", root / ("shell-" + std::to_string(round) + ".log"));
      // The desktop gives its browser five seconds to start; on a heavily
      // loaded machine Chromium can take longer, and the desktop rightly
      // stops. That start is counted as failed, and the other modes go on.
      if (!start && modes[m].starts_browser) {
        ++failed[m];
        continue;
      }
      if (!start) return 1;
      if (round > 0) figures[m].push_back(*start);
    }
  }

  auto column = [](const std::vector<Start>& runs, auto field) {
    std::vector<double> values;
    for (const Start& run : runs) values.push_back(field(run));
    return median(values);
  };
  const double bare_answer = column(figures[0], [](const Start& s) { return s.first_answer_ms; });
  const double bare_web = column(figures[0], [](const Start& s) { return s.web_mib; });
  std::printf("startup: median of %d starts each, under Xvfb, an existing workspace\n", starts);
  std::printf("  %-28s %22s %22s %12s %10s\n", "", "first answer", "web process PSS", "network PSS", "UI PSS");
  for (std::size_t m = 0; m < modes.size(); ++m) {
    const double answer = column(figures[m], [](const Start& s) { return s.first_answer_ms; });
    const double web = column(figures[m], [](const Start& s) { return s.web_mib; });
    const double network = column(figures[m], [](const Start& s) { return s.network_mib; });
    const double ui = column(figures[m], [](const Start& s) { return s.ui_mib; });
    if (figures[m].empty()) {
      std::printf("  %-28s no start succeeded (%d failed)\n", modes[m].label.c_str(), failed[m]);
      continue;
    }
    std::printf(
        "  %-28s %9.0f ms (%5.2fx) %12.1f MiB (%5.2fx) %8.1f MiB %6.1f MiB", modes[m].label.c_str(), answer,
        answer / bare_answer, web, web / bare_web, network, ui
    );
    if (modes[m].starts_browser)
      std::printf("  browser answering at %.0f ms", column(figures[m], [](const Start& s) {
                    return s.browser_ms.value_or(0);
                  }));
    if (failed[m] > 0) std::printf("  (%d of %d starts failed)", failed[m], starts + 1);
    std::printf("\n");
  }
  std::printf("  goal: first answer and web process PSS at most 1.15x the bare shell's\n");
  return 0;
}
