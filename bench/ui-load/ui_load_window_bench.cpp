// Times the page's per-load passes at 10,000 targets inside the real
// desktop window (WebKitGTK under Xvfb, driven by WebKitWebDriver) and
// prints the figures. Goal: at most 20 ms per load. Runs the desktop, so it
// needs a network namespace and a Secret Service of its own:
//   tests/harness/in-netns tests/harness/with-secret-service ui_load_window_bench PASSES.js
// (the target ui_load_window_bench_run does exactly that).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/desktop_session.h"

namespace {

using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;

constexpr int kTargets = 10'000;
constexpr int kRuns = 40;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_load_window_bench PASSES.js\n");
    return 2;
  }
  const std::string passes = read_file(argv[1]);
  if (passes.empty()) {
    std::fprintf(stderr, "%s is empty or unreadable\n", argv[1]);
    return 1;
  }
  VirtualDisplay display;
  DesktopHome home("ui-load-bench");
  FakeDebuggingEndpoint browser;
  WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
  // The view starts on a blank document; wait for our page.
  if (!session.wait_until("location.href === 'tovrin://localhost/index.html'", std::chrono::seconds(120))) {
    std::fprintf(stderr, "the page never loaded\n");
    return 1;
  }
  session.execute(passes + "\nreturn null;");
  const nlohmann::json times =
      session.execute("return globalThis.timeLoads(" + std::to_string(kTargets) + ", " + std::to_string(kRuns) + ");");
  if (!times.is_array() || times.empty()) {
    std::fprintf(stderr, "no figures: %s\n", times.dump().c_str());
    return 1;
  }
  std::vector<double> taken = times.get<std::vector<double>>();
  std::sort(taken.begin(), taken.end());
  std::printf("ui-load: %d targets, %d loads in the real window (WebKitGTK)\n", kTargets, kRuns);
  std::printf(
      "  per load: median %.2f ms, p90 %.2f ms, best %.2f ms (goal <= 20 ms)\n", taken[taken.size() / 2],
      taken[taken.size() * 9 / 10], taken.front()
  );
  return 0;
}
