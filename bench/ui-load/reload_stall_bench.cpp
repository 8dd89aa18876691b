// How long the window's main thread is held during one workspace reload
// after a save (the page's 17 reads, all at once, as loadWorkspace makes
// them), in the real desktop (WebKitGTK under Xvfb, driven by
// WebKitWebDriver) over the repository bench's workspace (10,000 targets with
// 1 KB of metadata, 500 interviews, 100,000 activity entries). stall_probe,
// preloaded into the desktop, notes every stretch of more than 2 ms in which
// the GTK main loop could not run; the figures are the sum and the longest of
// those inside one reload, and the processor time the main thread used in
// them (on a loaded machine a stall also holds time in which the thread was
// not run at all). Goal: at most 50 ms held per reload. Needs a
// network namespace and a Secret Service of its own:
//   tests/harness/in-netns tests/harness/with-secret-service reload_stall_bench PROBE.so
// (the target reload_stall_bench_run does exactly that).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/repository/workspace.h"
#include "harness/desktop_session.h"

namespace {

namespace bench = tovrin::bench;
namespace repository = tovrin::repository;
using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;

constexpr int kRuns = 15;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Stall {
  long long start, length, cpu;
};

std::vector<Stall> read_stalls(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Stall> out;
  Stall s{};
  while (in >> s.start >> s.length >> s.cpu) out.push_back(s);
  return out;
}

// The held time inside [from, to]: the parts of the stalls that fall there,
// and the processor time in them (shared out by the part that falls there).
struct Held {
  double total_ms = 0, longest_ms = 0, cpu_ms = 0;
};

Held held_between(const std::vector<Stall>& stalls, long long from, long long to) {
  Held held;
  for (const Stall& s : stalls) {
    const long long begin = std::max(s.start, from), end = std::min(s.start + s.length, to);
    if (end <= begin) continue;
    const double ms = static_cast<double>(end - begin) / 1e6;
    held.total_ms += ms;
    held.longest_ms = std::max(held.longest_ms, ms);
    held.cpu_ms += static_cast<double>(s.cpu) / 1e6 * static_cast<double>(end - begin) / static_cast<double>(s.length);
  }
  return held;
}

// One reload after a save: a new target (the list that changes), then the
// page's reads, all at once. Answers the number of targets read.
std::string reload_script(int run) {
  std::string kinds;
  for (const char* kind : bench::kPageKinds) kinds += std::string(kinds.empty() ? "" : ", ") + "\"" + kind + "\"";
  return R"JS(
const invoke = window.__TOVRIN__.invoke;
(async () => {
  await invoke("save_record", { input: { kind: "application_target", title: "Reload target )JS" +
         std::to_string(run) + R"JS(", subtitle: "Company",
    status: "qualified", reference: "https://boards.example.com/jobs/reload-)JS" +
         std::to_string(run) + R"JS(", tags: ["remote"], notes: "",
    metadata: { provider: "greenhouse" }, enabled: true } });
  const kinds = [)JS" +
         kinds + R"JS(];
  const lists = await Promise.all([invoke("list_interviews"), invoke("list_notifications"),
    ...kinds.map((kind) => invoke("list_records", { kind })), invoke("list_activity", { limit: 200 }),
    invoke("get_settings")]);
  return lists[2 + kinds.indexOf("application_target")].length;
})().then(done, (e) => done(String(e)));
)JS";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reload_stall_bench PROBE.so\n");
    return 2;
  }
  VirtualDisplay display;
  DesktopHome home("reload-stall-bench");
  {
    auto opened = repository::open_repository(home.data_dir(), repository::make_libsecret_store());
    bench::check(opened, "open the workspace");
    bench::seed(**opened);
  }
  FakeDebuggingEndpoint browser;
  const std::filesystem::path stalls_file = home.root / "stalls";
  auto env = home.environment(display.name());
  env["LD_PRELOAD"] = std::filesystem::absolute(argv[1]).string();
  env["TOVRIN_STALL_PROBE"] = stalls_file.string();
  env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
  WebDriverSession session(env, (home.root / "driver.log").string());
  if (!session.wait_until(
          "location.href === 'tovrin://localhost/index.html' && document.getElementById('boot') === null",
          std::chrono::seconds(300)
      )) {
    std::fprintf(stderr, "the page never loaded\n");
    return 1;
  }

  std::vector<double> totals, longest, cpu, walls, idle_totals;
  for (int run = 0; run < kRuns; ++run) {
    // The same round trip with nothing in it: what driving the window costs.
    long long from = now_ns();
    session.execute_async("done(null);");
    long long to = now_ns();
    idle_totals.push_back(held_between(read_stalls(stalls_file), from, to).total_ms);

    from = now_ns();
    const nlohmann::json answer = session.execute_async(reload_script(run));
    to = now_ns();
    if (!answer.is_number_integer() || answer.get<int>() <= bench::kTargets) {
      std::fprintf(stderr, "the reload failed: %s\n", answer.dump().c_str());
      return 1;
    }
    const Held held = held_between(read_stalls(stalls_file), from, to);
    totals.push_back(held.total_ms);
    longest.push_back(held.longest_ms);
    cpu.push_back(held.cpu_ms);
    walls.push_back(static_cast<double>(to - from) / 1e6);
  }
  std::printf(
      "reload-stall: %d targets, %d reloads after a save (17 reads) in the real window (WebKitGTK)\n", bench::kTargets,
      kRuns
  );
  std::printf(
      "  main thread held per reload: median %.1f ms, p90 %.1f ms, worst %.1f ms (goal <= 50 ms)\n",
      bench::median(totals), bench::percentile(totals, 0.9), bench::percentile(totals, 1)
  );
  std::printf(
      "  of which the main thread ran: median %.1f ms, p90 %.1f ms, worst %.1f ms\n", bench::median(cpu),
      bench::percentile(cpu, 0.9), bench::percentile(cpu, 1)
  );
  std::printf(
      "  longest single stall: median %.1f ms, worst %.1f ms; reload wall time: median %.0f ms\n",
      bench::median(longest), bench::percentile(longest, 1), bench::median(walls)
  );
  std::printf("  held during an empty round trip (driving the window): median %.1f ms\n", bench::median(idle_totals));
  return 0;
}
