// Applications on LinkedIn's job pages (tests/control/sites/linkedin.h) with
// the verified US profile, as a person makes them: the classic and the
// newer Easy Apply dialog, and the jobs that apply on the employer's
// Greenhouse or Lever form by a link or by the "Apply on company website"
// button. For each page, the first execution and, when it named questions,
// a second one with the person's verified answer to each. Prints per page
// the outcome and the seconds of each run, what the dialog sent (the Follow
// box, the resume), then how many pages reached a verified receipt.
#include <chrono>
#include <cstdio>

#include "applications/control_run.h"
#include "common/bounded_worker.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "sites/board_runs.h"
#include "sites/linkedin.h"

namespace {

using namespace tovrin;
using tovrin::testing::FixtureSite;

struct LinkedInBenchPage {
  const char* key;
  const char* job;
};

constexpr LinkedInBenchPage kLinkedInBenchPages[] = {
    {"classic Easy Apply", "1011"},   {"newer Easy Apply", "1012"}, {"link to Greenhouse", "1006"},
    {"button to Greenhouse", "1015"}, {"button to Lever", "1016"},
};

// The answers a person gives to the questions the pages ask.
const std::pair<const char*, const char*> kLinkedInBenchAnswers[] = {
    {"How many years of work experience do you have with C++?", "12"},
};

struct LinkedInBenchRun {
  json::Value answer;
  std::string state = "failed";
  double seconds = 0;
};

LinkedInBenchRun execute_linkedin_page(
    const std::filesystem::path& program, const std::string& endpoint, const std::filesystem::path& dir,
    const std::string& target, const std::string& url, const json::Value& profile
) {
  static int counter = 0;
  const auto request = dir / ("linkedin-request-" + std::to_string(++counter) + ".json");
  {
    std::FILE* file = std::fopen(request.c_str(), "wb");
    const std::string text = json::to_json(json::Value{
        {"targetId", target}, {"authoritativeUrl", url}, {"profile", profile}, {"approvedTargetId", target}});
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  proc::Command command;
  command.program = program;
  command.args = {"--execute-application", request.string(), "--cdp", "http://" + endpoint};
  const auto started = std::chrono::steady_clock::now();
  auto output = run_bounded_worker(std::move(command), 300, "tovrin-control");
  LinkedInBenchRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!output || output->status.code.value_or(-1) != 0) return run;
  auto answer = json::parse(output->stdout_bytes);
  if (!answer) return run;
  run.answer = *answer;
  run.state = (*answer)["state"].get<std::string>();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path program =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-control";
  tovrin::testing::TempDir dir("tovrin-linkedin-bench");
  const auto certificates = tovrin::testing::make_test_certificates(dir.path());
  FixtureSite linkedin{"127.0.0.1", &certificates};
  FixtureSite greenhouse{"127.0.0.1", &certificates};
  FixtureSite lever{"127.0.0.1", &certificates};
  tovrin::control::testing::install_linkedin_site(linkedin);
  tovrin::control::testing::install_employer_form(greenhouse);
  tovrin::control::testing::install_employer_lever_form(lever);
  auto map = [](const char* host, const FixtureSite& site) {
    return std::string("MAP ") + host + " 127.0.0.1:" + std::to_string(site.port());
  };
  tovrin::testing::HeadlessChromium chromium(
      {.host_resolver_rules = map("www.linkedin.com", linkedin) + "," + map("boards.greenhouse.io", greenhouse) + "," +
                              map("jobs.lever.co", lever),
       .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates.cert_file)}}
  );
  tovrin::control::testing::write_board_documents(dir.path());
  tovrin::control::testing::BoardPage where;
  where.location = "Austin, Texas, United States";
  const json::Value profile = tovrin::control::testing::board_profile(dir.path() / "resume.pdf");

  int receipts = 0;
  int index = 0;
  std::printf("%-22s | %-24s | %-24s | sent\n", "page", "first: outcome  s", "answered: outcome  s");
  for (const auto& page : kLinkedInBenchPages) {
    const std::string target = "bench-linkedin-" + std::to_string(++index);
    const std::string url = std::string("https://www.linkedin.com/jobs/view/") + page.job + "/";
    const auto first = execute_linkedin_page(
        program, chromium.endpoint(), dir.path(), target, url, tovrin::control::testing::request_profile(profile, where)
    );
    std::optional<LinkedInBenchRun> second;
    json::Value verified = json::Value::array();
    if (first.state == "needs_human" && first.answer["humanReasons"].is_array()) {
      for (const auto& reason : first.answer["humanReasons"]) {
        for (const auto& [question, answer] : kLinkedInBenchAnswers) {
          if (reason == question)
            verified.push_back({{"questionKey", question}, {"answer", answer}, {"verified", true}, {"scope", "global"}}
            );
        }
      }
    }
    if (!verified.empty()) {
      json::Value answered = profile;
      answered["verifiedApplicationAnswers"] = verified;
      second = execute_linkedin_page(
          program, chromium.endpoint(), dir.path(), target, url,
          tovrin::control::testing::request_profile(answered, where)
      );
    }
    const LinkedInBenchRun& last = second ? *second : first;
    receipts += last.state == "receipt_verified" ? 1 : 0;
    std::string sent = "-";
    for (const auto& request : linkedin.requests()) {
      auto body = json::parse(request.body);
      if (request.path == "/record/submit" && body && (*body)["job"] == page.job && body->contains("values")) {
        const auto& values = (*body)["values"];
        sent = "follow=" + json::to_json(values.value("follow", json::Value())) +
               " resume=" + json::to_json(values.value("resume", json::Value()));
      }
    }
    char first_cell[64], second_cell[64];
    std::snprintf(first_cell, sizeof first_cell, "%-17s %5.1f", first.state.c_str(), first.seconds);
    if (second)
      std::snprintf(second_cell, sizeof second_cell, "%-17s %5.1f", second->state.c_str(), second->seconds);
    else
      std::snprintf(second_cell, sizeof second_cell, "-");
    std::printf("%-22s | %-24s | %-24s | %s\n", page.key, first_cell, second_cell, sent.c_str());
    for (const LinkedInBenchRun* run : {&first, second ? &*second : static_cast<const LinkedInBenchRun*>(nullptr)}) {
      if (run == nullptr || !run->answer.is_object()) continue;
      for (const auto& reason : run->answer["humanReasons"])
        std::printf("%24s %s\n", "", json::to_json(reason).c_str());
    }
  }
  std::printf("verified receipts: %d of %zu\n", receipts, sizeof kLinkedInBenchPages / sizeof kLinkedInBenchPages[0]);
  return 0;
}
