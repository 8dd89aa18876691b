// Our DevTools client against playwright-core on the same headless Chromium
// and the same HTTPS application form (50 controls of every kind and one
// frame of another site): (a) connect, open a tab, load, count the submit
// controls, scan the page and its frames, close; (b) the same, then count
// and fill every scanned control. A fresh connection for every run.
// Prints median and p90 of each, the ratio ours/peer, and our peak RSS.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sidecars/tovrin/cdp/browser.h"
#include "common/json/reader.h"
#include "harness/child.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"

namespace {

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::FixtureSite;

constexpr int kRuns = 20;
constexpr const char* kSubmit =
    "form button:not([type]):visible, button[type='submit']:visible, input[type='submit']:visible, "
    "button.ashby-application-form-submit-button:visible, button#btn-submit:visible, "
    "button[data-qa='btn-submit']:visible";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 50 controls: text-like, textareas, selects, checkboxes, radios, dates, files.
std::string form_page(const std::string& frame_url) {
  std::string html = "<!DOCTYPE html><title>Apply</title><form action=/submitted>";
  auto options = [] {
    return std::string("<option>Option 1</option><option>Option 2</option><option>Option 3</option>");
  };
  for (int i = 0; i < 50; ++i) {
    std::string id = "f" + std::to_string(i);
    html += "<div class=application-question><label class=application-label for=" + id + ">Question " +
            std::to_string(i) + "</label>";
    switch (i % 7) {
      case 0: html += "<input id=" + id + " name=" + id + " type=text required>"; break;
      case 1: html += "<input id=" + id + " name=" + id + " type=email>"; break;
      case 2: html += "<textarea id=" + id + " name=" + id + "></textarea>"; break;
      case 3: html += "<select id=" + id + " name=" + id + ">" + options() + "</select>"; break;
      case 4: html += "<input id=" + id + " name=" + id + " type=checkbox>"; break;
      case 5: html += "<input id=" + id + " name=r" + id + " type=radio>"; break;
      default:
        html += i % 2 ? "<input id=" + id + " name=" + id + " type=file>"
                      : "<input id=" + id + " name=" + id + " type=date>";
    }
    html += "</div>";
  }
  html += "<button type=submit>Submit application</button></form>";
  html += "<iframe src=\"" + frame_url + "\" width=600 height=300></iframe>";
  return html;
}

Status fill_field(const cdp::Frame& frame, const json::Value& field, const std::string& upload) {
  auto control = frame.locator(field["selector"].get<std::string>());
  if (TRY(control.count()) != 1) return {};
  std::string kind = field["kind"].get<std::string>();
  std::string name = field["name"].get<std::string>();
  if (kind == "file") return control.set_input_files({upload}, 5s);
  if (kind == "checkbox" || kind == "radio") return control.check(5s);
  if (kind.starts_with("select")) return control.select_option("Option 2", 5s);
  if (kind == "date") return control.fill("2026-12-14", 5s);
  return control.fill("value " + name, 5s);
}

// Where the time of a run goes, phase by phase (ours only).
constexpr const char* kPhases[] = {"connect", "new tab", "load", "count submit", "scan", "fill", "close"};
constexpr int kPhaseCount = 7;
std::vector<double> phase_times[kPhaseCount];

Status run_ours(
    const std::string& endpoint, const std::string& url, const std::string& scan, bool fill, const std::string& upload
) {
  auto mark = std::chrono::steady_clock::now();
  int phase = 0;
  auto lap = [&] {
    auto now = std::chrono::steady_clock::now();
    phase_times[phase++].push_back(std::chrono::duration<double, std::milli>(now - mark).count());
    mark = now;
  };
  auto browser = TRY(cdp::Browser::connect(endpoint));
  lap();
  auto contexts = TRY(browser->contexts());
  auto page = TRY(browser->new_page(contexts.front()));
  lap();
  TRY(page.go_to(url, cdp::WaitUntil::domcontentloaded, 30s));
  lap();
  TRY(page.locator(kSubmit).count());
  lap();
  std::vector<std::pair<cdp::Frame, json::Value>> scanned;
  for (const auto& frame : page.frames()) scanned.emplace_back(frame, TRY(frame.evaluate(scan)));
  lap();
  if (fill)
    for (const auto& [frame, fields] : scanned)
      for (const auto& field : fields)
        TRY(with_context(fill_field(frame, field, upload), field["selector"].get<std::string>() + ": "));
  lap();
  TRY(page.close());
  browser->close();
  lap();
  return {};
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main() {
  tovrin::testing::TempDir dir("tovrin-cdp-bench");
  auto certificates = tovrin::testing::make_test_certificates(dir.path());
  FixtureSite board("127.0.0.1", &certificates);
  FixtureSite embed("127.0.0.2", &certificates);
  const std::string frame_url = "https://forms.example.net:" + std::to_string(embed.port()) + "/frame";
  const std::string form_url = "https://jobs.example.com:" + std::to_string(board.port()) + "/apply";
  embed.page(
      "/frame",
      "<form><label>Phone <input name=phone type=tel></label>"
      "<label>Consent <input name=consent type=checkbox></label></form>"
  );
  board.page("/apply", form_page(frame_url));
  const std::string upload = (dir / "resume.pdf").string();
  std::ofstream(upload) << "%PDF-1.4 bench";

  tovrin::testing::HeadlessChromium chromium(
      {.host_resolver_rules = "MAP jobs.example.com 127.0.0.1, MAP forms.example.net 127.0.0.2",
       .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates.cert_file)}}
  );
  const std::string scan = "(" + read_text(TOVRIN_BENCH_DIR "/scan.js") + ")()";
  // The scan script is a function expression; evaluate() calls a function.
  const std::string scan_function = "() => " + scan;

  std::vector<double> ours[2];
  for (int mode = 0; mode < 2; ++mode) {
    for (int i = 0; i < kRuns; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto done = run_ours(chromium.endpoint(), form_url, scan_function, mode == 1, upload);
      if (!done) {
        std::cerr << "ours failed: " << done.error() << "\n";
        return 1;
      }
      ours[mode].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  // The peer, on the same browser and pages.
  std::string out_path = (dir / "peer.json").string();
  tovrin::testing::Child peer(
      {"node", TOVRIN_BENCH_DIR "/peer.mjs", TOVRIN_SOURCE_DIR "/ui", chromium.endpoint(), form_url,
       TOVRIN_BENCH_DIR "/scan.js", upload, std::to_string(kRuns)},
      {.environment = {}, .log = out_path}
  );
  auto status = peer.wait_for(std::chrono::minutes(20));
  auto peer_json = json::parse(read_text(out_path).substr(0, read_text(out_path).find('\n')));
  if (!status || status->shell_status() != 0 || !peer_json) {
    std::cerr << "peer failed: " << read_text(out_path) << "\n";
    return 1;
  }
  std::vector<double> theirs[2];
  for (int mode = 0; mode < 2; ++mode)
    for (const auto& ms : (*peer_json)[mode == 0 ? "a" : "b"]) theirs[mode].push_back(ms.get<double>());

  std::printf("runs: %d each; fresh connection per run\n", kRuns);
  std::printf(
      "%-32s %10s %10s %10s %10s %8s %8s\n", "", "ours med", "ours p90", "peer med", "peer p90", "ratio", "goal"
  );
  const char* names[2] = {"(a) connect, load, count, scan", "(a)+(b) count and fill every control"};
  for (int mode = 0; mode < 2; ++mode) {
    double om = percentile(ours[mode], 0.5), op = percentile(ours[mode], 0.9);
    double pm = percentile(theirs[mode], 0.5), pp = percentile(theirs[mode], 0.9);
    std::printf(
        "%-32s %8.1fms %8.1fms %8.1fms %8.1fms %8.2f %8s\n", names[mode], om, op, pm, pp, om / pm,
        om / pm <= 0.5 ? "met" : "missed"
    );
  }
  std::printf("ours, median by phase over all runs:");
  for (int phase = 0; phase < kPhaseCount; ++phase)
    std::printf(
        " %s %.1fms%s", kPhases[phase], percentile(phase_times[phase], 0.5), phase + 1 < kPhaseCount ? "," : "\n"
    );
  std::printf("our peak RSS: %.1f MiB (bench process, fixtures included)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
