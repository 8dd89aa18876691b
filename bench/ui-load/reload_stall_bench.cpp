// How long the window's main thread is held during one workspace reload
// after a save (the page's 17 reads, all at once, as loadWorkspace makes
// them), at 10,000 targets, in the real desktop (WebKitGTK under Xvfb,
// driven by WebKitWebDriver). stall_probe, preloaded into the desktop, notes
// every stretch of more than 2 ms in which the GTK main loop could not run;
// the figures are the sum and the longest of those inside one reload.
// Goal: at most 50 ms held per reload. Needs a network namespace and a
// Secret Service of its own:
//   tests/harness/in-netns tests/harness/with-secret-service reload_stall_bench PROBE.so
// (the target reload_stall_bench_run does exactly that).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/desktop_session.h"

namespace {

using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;

constexpr int kTargets = 10'000;
constexpr int kSeedBatch = 1'000;
constexpr int kRuns = 15;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Stall {
  long long start, length;
};

std::vector<Stall> read_stalls(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Stall> out;
  Stall s{};
  while (in >> s.start >> s.length) out.push_back(s);
  return out;
}

// The held time inside [from, to]: the stalls' parts that fall there.
struct Held {
  double total_ms = 0, longest_ms = 0;
};

Held held_between(const std::vector<Stall>& stalls, long long from, long long to) {
  Held held;
  for (const Stall& s : stalls) {
    const long long begin = std::max(s.start, from), end = std::min(s.start + s.length, to);
    if (end <= begin) continue;
    const double ms = static_cast<double>(end - begin) / 1e6;
    held.total_ms += ms;
    held.longest_ms = std::max(held.longest_ms, ms);
  }
  return held;
}

// The value at `fraction` of the sorted values (0.5: the median).
double rank(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// A discovered target with about 1 KB of metadata, as the repository
// bench's workspace holds.
constexpr const char* kTargetScript = R"JS(
const invoke = window.__TOVRIN__.invoke;
const evidence = "Requirement matched; ".repeat(34);
const target = (i) => ({
  kind: "application_target", title: `Senior engineer ${i}`, subtitle: `Company ${i % 700}`,
  status: i % 50 === 0 ? "needs_human" : "qualified", reference: `https://boards.example.com/jobs/${400000 + i}`,
  tags: ["remote", "backend"], notes: "Found by research batch", enabled: true,
  metadata: { batchId: `batch-${Math.floor(i / 100)}`, company: `Company ${i % 700}`, externalJobId: `JR${400000 + i}`,
              lane: "direct_ats", location: "Remote, Europe", priority: i % 5, provider: "greenhouse",
              sourceEvidence: [evidence], tokensUsed: 1200 },
});
const kinds = ["application", "candidate_profile", "application_batch", "application_campaign_run",
  "application_target", "application_attempt", "application_receipt", "application_outbox", "assessment",
  "document", "connector", "automation", "goal"];
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reload_stall_bench PROBE.so\n");
    return 2;
  }
  VirtualDisplay display;
  DesktopHome home("reload-stall-bench");
  FakeDebuggingEndpoint browser;
  const std::filesystem::path stalls_file = home.root / "stalls";
  auto env = home.environment(display.name());
  env["LD_PRELOAD"] = std::filesystem::absolute(argv[1]).string();
  env["TOVRIN_STALL_PROBE"] = stalls_file.string();
  env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
  WebDriverSession session(env, (home.root / "driver.log").string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    try {
      if (session.execute("return location.href;") == "tovrin://localhost/index.html") break;
    } catch (const std::exception&) {
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the page never loaded\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  for (int from = 0; from < kTargets; from += kSeedBatch) {
    const nlohmann::json seeded = session.execute_async(
        std::string(kTargetScript) + "Promise.all(Array.from({ length: " + std::to_string(kSeedBatch) +
        " }, (_, k) => invoke(\"save_record\", { input: target(" + std::to_string(from) +
        " + k) }))).then(() => done(null), (e) => done(String(e)));");
    if (!seeded.is_null()) {
      std::fprintf(stderr, "seeding failed: %s\n", seeded.dump().c_str());
      return 1;
    }
  }

  std::vector<double> totals, longest, walls, idle_totals;
  for (int run = 0; run < kRuns; ++run) {
    // The same round trip with nothing in it: what driving the window costs.
    long long from = now_ns();
    session.execute_async("done(null);");
    long long to = now_ns();
    idle_totals.push_back(held_between(read_stalls(stalls_file), from, to).total_ms);

    from = now_ns();
    const nlohmann::json answer = session.execute_async(
        std::string(kTargetScript) + "(async () => {\n" + "  await invoke(\"save_record\", { input: target(" +
        std::to_string(kTargets + run) + ") });\n" +
        "  const lists = await Promise.all([invoke(\"list_interviews\"), invoke(\"list_notifications\"),\n"
        "    ...kinds.map((kind) => invoke(\"list_records\", { kind })), invoke(\"list_activity\", { limit: 200 }),\n"
        "    invoke(\"get_settings\")]);\n"
        "  return lists[6].length;\n"
        "})().then(done, (e) => done(String(e)));");
    to = now_ns();
    if (!answer.is_number_integer() || answer.get<int>() < kTargets) {
      std::fprintf(stderr, "the reload failed: %s\n", answer.dump().c_str());
      return 1;
    }
    const Held held = held_between(read_stalls(stalls_file), from, to);
    totals.push_back(held.total_ms);
    longest.push_back(held.longest_ms);
    walls.push_back(static_cast<double>(to - from) / 1e6);
  }
  std::printf("reload-stall: %d targets, %d reloads after a save (17 reads) in the real window (WebKitGTK)\n",
              kTargets, kRuns);
  std::printf("  main thread held per reload: median %.1f ms, p90 %.1f ms, worst %.1f ms (goal <= 50 ms)\n",
              rank(totals, 0.5), rank(totals, 0.9), rank(totals, 1));
  std::printf("  longest single stall: median %.1f ms, worst %.1f ms; reload wall time: median %.0f ms\n",
              rank(longest, 0.5), rank(longest, 1), rank(walls, 0.5));
  std::printf("  held during an empty round trip (driving the window): median %.1f ms\n", rank(idle_totals, 0.5));
  return 0;
}
