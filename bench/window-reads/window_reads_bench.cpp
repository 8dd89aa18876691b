// The workspace's 17 reads over the command function in the real desktop
// window (WebKitGTK under Xvfb, driven by WebKitWebDriver), at 10,000
// targets with about 1 KB of metadata each, after each of two changes: a
// target saved (the target list changed) and a goal saved (it did not).
// Prints the time of the reads as the page makes them after every change,
// and the bytes that cross over invoke (the window shell's own choice, run
// on the answers' texts). Goal for bytes over invoke: only what changed. Runs the
// desktop, so it needs a network namespace and a Secret Service:
//   tests/harness/in-netns tests/harness/with-secret-service window_reads_bench
// (the target window_reads_bench_run does exactly that).
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/shell/kept_answers.h"
#include "harness/desktop_session.h"

namespace {

using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;

constexpr int kTargets = 10'000;
constexpr int kChunk = 500;
constexpr int kRuns = 9;

// Defines window.readsBench in the page: the reads of the page's workspace
// load, their texts, and a change of either kind.
constexpr const char* kBenchScript =
    "window.readsBench = (() => {"
    " const kinds = ['application', 'candidate_profile', 'application_batch', 'application_campaign_run',"
    "  'application_target', 'application_attempt', 'application_receipt', 'application_outbox', 'assessment',"
    "  'document', 'connector', 'automation', 'goal'];"
    " const i = (n, a) => window.__TOVRIN__.invoke(n, a);"
    " const all = () => Promise.all([i('list_interviews', {}), i('list_notifications', {}),"
    "  ...kinds.map((kind) => i('list_records', { kind })), i('list_activity', { limit: 200 }), i('get_settings', "
    "{})]);"
    " async function read() { const start = performance.now(); await all(); return performance.now() - start; }"
    " async function texts() { return (await all()).map((a) => JSON.stringify(a)); }"
    " async function parse() {"
    "  const text = JSON.stringify(await i('list_records', { kind: 'application_target' }));"
    "  const times = []; for (let n = 0; n < 9; n++) {"
    "   const start = performance.now(); JSON.parse(text); times.push(performance.now() - start); }"
    "  return times.sort((a, b) => a - b)[4];"
    " }"
    " let target = null;"
    " async function change(kind, n) {"
    "  if (kind === 'target') {"
    "   const list = await i('list_records', { kind: 'application_target' });"
    "   target = list[(n * 7919) % list.length];"
    "   await i('save_record', { input: { ...target, notes: 'seen ' + n } });"
    "  } else {"
    "   await i('save_record', { input: { kind: 'goal', title: 'Goal ' + n, subtitle: '', status: 'active',"
    "    reference: '', tags: [], notes: '', metadata: {}, enabled: true } });"
    "  }"
    " }"
    " return { read, texts, parse, change };"
    "})(); return null;";

// 10,000 targets as the repository bench's workspace has them: about 1 KB
// of metadata each.
std::string seed_chunk(int from, int to) {
  return "(async () => { for (let n = " + std::to_string(from) + "; n < " + std::to_string(to) +
         "; n++) await window.__TOVRIN__.invoke('save_record', { input: {"
         " kind: 'application_target', title: 'Company ' + (n % 1500), subtitle: 'Role ' + (n % 41),"
         " status: 'discovered', reference: 'https://jobs.example.com/c' + (n % 1500) + '/r' + n, tags: ['research'],"
         " notes: '', enabled: true, metadata: { qualificationPolicyVersion: 5, qualificationScore: n % 100,"
         " qualificationReasons: ['Role match', 'Location match'], location: 'Remote', provider: 'greenhouse',"
         " lane: 'direct_ats', externalJobId: 'R-' + n,"
         " description: 'Builds and runs the platform the product teams ship on. '.repeat(14) } } }); })()"
         ".then(() => done(true), (e) => done(String(e)));";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  VirtualDisplay display;
  DesktopHome home("window-reads-bench");
  FakeDebuggingEndpoint browser;
  WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
  const std::string booted =
      "location.href === 'tovrin://localhost/index.html' && document.getElementById('boot') === null";
  if (!session.wait_until(booted, std::chrono::seconds(300))) {
    std::fprintf(stderr, "the page never loaded\n");
    return 1;
  }
  for (int from = 0; from < kTargets; from += kChunk) {
    const nlohmann::json stored = session.execute_async(seed_chunk(from, std::min(from + kChunk, kTargets)));
    if (stored != true) {
      std::fprintf(stderr, "seeding failed: %s\n", stored.dump().c_str());
      return 1;
    }
  }
  session.execute("location.reload(); return null;");
  if (!session.wait_until(booted, std::chrono::seconds(300))) {
    std::fprintf(stderr, "the page never loaded again\n");
    return 1;
  }
  session.execute(kBenchScript);
  std::printf("window-reads: the workspace's 17 reads in the real window (WebKitGTK), %d targets\n", kTargets);
  auto change = [&](const std::string& kind, int n) {
    const nlohmann::json done = session.execute_async(
        "window.readsBench.change('" + kind + "', " + std::to_string(n) +
        ").then(() => done(true), (e) => done(String(e)));"
    );
    if (done != true) throw std::runtime_error("change failed: " + done.dump());
  };
  // Time: the reads right after each change, as the page makes them.
  for (const char* kind : {"target", "goal"}) {
    std::vector<double> ms;
    for (int n = 0; n < kRuns; ++n) {
      change(kind, n);
      ms.push_back(session.execute_async("window.readsBench.read().then(done, (e) => done(String(e)));").get<double>());
    }
    std::printf(
        "  reads after a %s saved: median %.1f ms of %d (best %.1f ms)\n", kind, median(ms), kRuns,
        *std::min_element(ms.begin(), ms.end())
    );
  }
  std::printf(
      "  of which the page parses the target list (which it does for every read, changed or not): "
      "median %.1f ms\n",
      session.execute_async("window.readsBench.parse().then(done, (e) => done(String(e)));").get<double>()
  );
  // Bytes: the answers' texts before and after each change, through the
  // window shell's own choice of what crosses.
  auto texts = [&] {
    return session.execute_async("window.readsBench.texts().then(done, (e) => done(String(e)));")
        .get<std::vector<std::string>>();
  };
  tovrin::desktop::KeptAnswers kept;
  std::vector<std::string> tags;
  for (const std::string& text : texts()) {
    auto reply = kept.relay(std::to_string(tags.size()), std::nullopt, text);
    const auto* whole = std::get_if<tovrin::desktop::KeptAnswers::Whole>(&reply);
    tags.push_back(whole && whole->tag ? *whole->tag : "");
  }
  for (const char* kind : {"target", "goal"}) {
    change(kind, 1000);
    double whole_bytes = 0, crossing = 0;
    std::size_t index = 0;
    for (std::string& text : texts()) {
      whole_bytes += static_cast<double>(text.size());
      const std::string call = std::to_string(index);
      auto reply = kept.relay(
          call, tags[index].empty() ? std::nullopt : std::optional<std::string_view>(tags[index]), std::move(text)
      );
      if (const auto* whole = std::get_if<tovrin::desktop::KeptAnswers::Whole>(&reply)) {
        crossing += static_cast<double>(whole->text->size());
        tags[index] = whole->tag.value_or("");
      } else if (const auto* changed = std::get_if<tovrin::desktop::KeptAnswers::Changed>(&reply)) {
        crossing += static_cast<double>(changed->splice.first.size() + changed->splice.second.size());
        tags[index] = changed->tag;
      }
      ++index;
    }
    std::printf(
        "  bytes over invoke after a %s saved: %.2f MB when every answer crosses whole; now %.1f KB\n", kind,
        whole_bytes / 1e6, crossing / 1e3
    );
  }
  return 0;
}
