// Times the Pipeline and Research batches views inside the real desktop
// window (WebKitGTK under Xvfb, driven by WebKitWebDriver) over 10,000
// targets and 2,000 applications stored through the desktop's own
// save_record, and prints the figures (goals: twice those in Chromium).
// Runs the desktop, so it needs a network namespace and a Secret Service:
//   tests/harness/in-netns tests/harness/with-secret-service ui_pipeline_window_bench WORKLOAD.js
// (the target ui_pipeline_window_bench_run does exactly that).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "harness/desktop_session.h"

namespace {

using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;

constexpr int kChunk = 400;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for(WebDriverSession& session, const std::string& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (session.execute("return " + condition + ";") == true) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_pipeline_window_bench WORKLOAD.js\n");
    return 2;
  }
  const std::string workload = read_file(argv[1]);
  if (workload.empty()) {
    std::fprintf(stderr, "%s is empty or unreadable\n", argv[1]);
    return 1;
  }
  VirtualDisplay display;
  DesktopHome home("ui-pipeline-bench");
  FakeDebuggingEndpoint browser;
  WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
  const std::string booted =
      "location.href === 'tovrin://localhost/index.html' && document.getElementById('boot') === null";
  if (!wait_for(session, booted)) {
    std::fprintf(stderr, "the page never loaded\n");
    return 1;
  }
  // Stored through the desktop in pieces, each within one script's time.
  session.execute(
      workload +
      "\nconst all = globalThis.pipelineBench.records();"
      "window.__benchInputs = [...all.targets, ...all.applications].map((r) => ({"
      " id: null, kind: r.kind, title: r.title, subtitle: r.subtitle, status: r.status, dueAt: null,"
      " reference: r.reference, tags: r.tags, notes: r.notes, metadata: r.metadata, enabled: true }));"
      "return null;"
  );
  const int total = session.execute("return window.__benchInputs.length;").get<int>();
  for (int from = 0; from < total; from += kChunk) {
    const nlohmann::json stored = session.execute_async(
        "(async () => { for (const input of window.__benchInputs.slice(" + std::to_string(from) + ", " +
        std::to_string(from + kChunk) +
        ")) await window.__TOVRIN__.invoke('save_record', { input }); })().then(() => "
        "done(true), (e) => done(String(e)));"
    );
    if (stored != true) {
      std::fprintf(stderr, "seeding failed: %s\n", stored.dump().c_str());
      return 1;
    }
  }
  session.execute("location.reload(); return null;");
  if (!wait_for(session, booted)) {
    std::fprintf(stderr, "the page never loaded again\n");
    return 1;
  }
  const nlohmann::json report = session.execute_async(
      workload +
      "\nglobalThis.pipelineBench.measure().then((r) => done(globalThis.pipelineBench.report(r, "
      "'the real window (WebKitGTK)', 2)), (e) => done(String(e)));"
  );
  std::printf("%s\n", report.get<std::string>().c_str());
  return 0;
}
