// Applications on the board pages (tests/control/sites/boards.h) with the
// verified US profile: for each page, an inspection, the first execution
// and, when it handed questions to the person, a second one once the person
// answered each question it named. Prints per step the fields filled right,
// filled wrong and left, the outcome and the seconds, the inspection's
// seconds, then the totals. Ashby's forms draw themselves again after a
// resume upload; how long that takes is the second argument (milliseconds,
// 5000 unless given; the board takes 3 to 8 s).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "sites/board_runs.h"

namespace {

using namespace tovrin;
using tovrin::control::testing::BoardRunner;
using tovrin::control::testing::BoardSites;
using tovrin::control::testing::StepOutcome;
using tovrin::testing::FixtureSite;

std::string cell(const StepOutcome& step) {
  char line[160];
  std::snprintf(
      line, sizeof line, "%2d %2d %2d  %-17s %6.1f", step.score.right, step.score.wrong, step.score.left,
      step.state.c_str(), step.seconds
  );
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path program =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-control";
  const int parse_delay_ms = argc > 2 ? std::atoi(argv[2]) : 5000;
  tovrin::testing::TempDir dir("tovrin-boards-bench");
  const auto certificates = tovrin::testing::make_test_certificates(dir.path());
  FixtureSite greenhouse{"127.0.0.1", &certificates};
  FixtureSite greenhouse_jobs{"127.0.0.1", &certificates};
  FixtureSite lever{"127.0.0.1", &certificates};
  FixtureSite careers{"127.0.0.1", &certificates};
  FixtureSite ashby{"127.0.0.1", &certificates};
  BoardSites sites(greenhouse, greenhouse_jobs, lever, careers, ashby, parse_delay_ms);
  auto map = [](const char* host, const FixtureSite& site) {
    return std::string("MAP ") + host + " 127.0.0.1:" + std::to_string(site.port());
  };
  tovrin::testing::HeadlessChromium chromium(
      {.host_resolver_rules = map("boards.greenhouse.io", greenhouse) + "," +
                              map("job-boards.greenhouse.io", greenhouse_jobs) + "," + map("jobs.lever.co", lever) +
                              "," + map("careers.example.com", careers) + "," + map("jobs.ashbyhq.com", ashby),
       .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates.cert_file)}}
  );
  tovrin::control::testing::write_board_documents(dir.path());

  BoardRunner runner{program, chromium.endpoint(), dir.path(), &sites};
  std::printf(
      "%-30s | %-9s | %-34s | %-34s\n", "page", "inspect s", "first: right wrong left  outcome  s",
      "answered: right wrong left  outcome  s"
  );
  int receipts = 0, wrong = 0, index = 0;
  double inspect_seconds = 0, inspect_most = 0;
  for (const auto& page : tovrin::control::testing::board_pages()) {
    const std::string target = "bench-" + std::to_string(++index);
    const StepOutcome inspected = runner.inspect(page, target);
    inspect_seconds += inspected.seconds;
    inspect_most = std::max(inspect_most, inspected.seconds);
    auto run = runner.run(page, target);
    runner.close_handoffs();
    const StepOutcome& last = run.second ? *run.second : run.first;
    receipts += last.state == "receipt_verified" ? 1 : 0;
    wrong += run.first.score.wrong + (run.second ? run.second->score.wrong : 0);
    std::printf(
        "%-30s | %9.1f | %-34s | %-34s\n", page.key.c_str(), inspected.seconds, cell(run.first).c_str(),
        run.second ? cell(*run.second).c_str() : "-"
    );
    for (const auto& reason : run.first.reasons) std::printf("%32s first: %s\n", "", reason.c_str());
    if (run.second)
      for (const auto& reason : run.second->reasons) std::printf("%32s answered: %s\n", "", reason.c_str());
    if (!run.first.error.empty()) std::printf("%32s error: %s", "", run.first.error.c_str());
  }
  const std::size_t pages = tovrin::control::testing::board_pages().size();
  std::printf(
      "verified receipts: %d of %zu; values in a wrong field: %d; inspection %.1f s a page on average, %.1f s at "
      "most\n",
      receipts, pages, wrong, inspect_seconds / static_cast<double>(pages), inspect_most
  );
  return 0;
}
