// Reports, the Career dashboard and the Zuze Ruv hub over 10,000
// applications and 2,000 interviews in the real desktop window, driven
// through WebKitWebDriver under Xvfb; the records are stored through the
// desktop's own commands first. Prints the figures; not run by the tests.
// The desktop's loopback ports are fixed and it needs a keyring, so run it in
// a network namespace of its own with a private Secret Service:
//
//   tests/harness/in-netns tests/harness/with-secret-service build/dev/bench/ui-reports/ui_reports_window [runs]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness/child.h"
#include "harness/desktop_session.h"

namespace {

using nlohmann::json;
using namespace tovrin::testing;

constexpr int kApplications = 10'000;
constexpr int kInterviews = 2'000;
constexpr int kChunk = 500;

void wait_for_boot(WebDriverSession& session) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    try {
      if (session.execute("return document.getElementById('boot') === null && typeof window.__TOVRIN__ === 'object';"
          ) == true)
        return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the page never finished booting");
}

void print(const char* name, const json& figure, double limit) {
  const double median = figure["median"].get<double>();
  std::printf(
      "%-22s median %6.1f ms  max %6.1f ms  (goal <= %.0f ms: %s)\n", name, median, figure["max"].get<double>(), limit,
      median <= limit ? "met" : "NOT met"
  );
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  try {
    VirtualDisplay display;
    FakeDebuggingEndpoint browser;
    DesktopHome home("ui-reports-bench");
    WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
    wait_for_boot(session);
    const std::string measure = read_text(TOVRIN_BENCH_DIR "/measure.js");
    session.execute(measure + "\nreturn null;");
    // Stored through the desktop's commands, a chunk per script so no script outlives its time limit.
    for (int from = 0; from < kApplications + kInterviews; from += kChunk) {
      const json answer = session.execute_async(
          "const made = window.__uiReportsData(" + std::to_string(kApplications) + ", " + std::to_string(kInterviews) +
          ", Date.now());"
          "const all = [...made.applications.map((a) => { const { createdAt, ...input } = a; return ['save_record', "
          "input]; }),"
          "  ...made.interviews.map((input) => ['save_interview', input])];"
          "(async () => { for (const [name, input] of all.slice(" +
          std::to_string(from) + ", " + std::to_string(from + kChunk) +
          ")) await window.__TOVRIN__.invoke(name, { input }); })().then(() => done(true), (e) => done(String(e)));"
      );
      if (answer != true) throw std::runtime_error("storing the workspace failed: " + answer.dump());
    }
    session.execute("location.reload(); return null;");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    wait_for_boot(session);
    session.execute(measure + "\nreturn null;");
    const json figures = session.execute("return window.__uiReportsMeasure(" + std::to_string(runs) + ");");
    std::printf(
        "Real window (WebKitGTK), %d applications and %d interviews, %d runs; reports show %s applications\n",
        kApplications, kInterviews, runs, figures["applications"].get<std::string>().c_str()
    );
    print("reports filter change", figures["filter"], 100);
    print("career dashboard", figures["dashboard"], 30);
    print("zuze ruv hub", figures["hub"], 30);
    session.end();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ui_reports_window: %s\n", error.what());
    return 1;
  }
  return 0;
}
