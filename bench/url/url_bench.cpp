// URL parse throughput: the web-platform-tests inputs (many odd and failing
// URLs, IDNA, IPv6) and a corpus of ordinary job-board URLs. Prints URLs per
// second for parse_url and canonical_url_key.
// Usage: url_bench [seconds per figure, default 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/url.h"

namespace {

std::vector<std::string> wpt_inputs() {
  std::vector<std::string> inputs;
  std::ifstream in(TOVRIN_SHARED_DIR "/testdata/url/urltestdata.json");
  if (!in) return inputs;
  for (const auto& row : nlohmann::json::parse(in))
    if (row.is_object() && row.contains("input") && row["input"].is_string()) inputs.push_back(row["input"]);
  return inputs;
}

std::vector<std::string> job_urls() {
  const char* companies[] = {"acme", "globex", "initech", "umbrella", "hooli", "piedpiper", "stark", "wayne"};
  const char* titles[] = {
      "senior-software-engineer",        "product-manager",    "data-scientist", "site-reliability-engineer",
      "staff-backend-engineer-payments", "engineering-manager"};
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; ++i) {
    std::string company = companies[i % 8];
    std::string title = titles[i % 6];
    std::string id = std::to_string(4000000 + i * 7919);
    switch (i % 8) {
      case 0:
        urls.push_back("https://boards.greenhouse.io/" + company + "/jobs/" + id + "?gh_src=" + id.substr(3));
        break;
      case 1:
        urls.push_back("https://jobs.lever.co/" + company + "/3f2a" + id + "-9c1e-4b7d-a0d2-" + id + "/apply");
        break;
      case 2: urls.push_back("https://www.linkedin.com/jobs/view/" + id + "/?refId=abc%3D%3D&trackingId=x"); break;
      case 3: urls.push_back("https://careers." + company + ".com/en-US/job/R-" + id + "/" + title); break;
      case 4:
        urls.push_back("https://" + company + ".wd5.myworkdayjobs.com/External/job/Remote/" + title + "_JR" + id);
        break;
      case 5: urls.push_back("  HTTPS://Jobs." + company + ".COM:443/Openings/" + id + "/#apply "); break;
      case 6:
        urls.push_back(
            "https://apply.workable.com/" + company + "/j/" + id.substr(2) + "/?utm_source=linkedin&utm_medium=jobs"
        );
        break;
      default:
        urls.push_back("https://www." + company + ".io/careers/" + title + "?location=Z%C3%BCrich&team=eng");
        break;
    }
  }
  return urls;
}

template <typename F>
void measure(const char* name, const std::vector<std::string>& inputs, double seconds, F&& run) {
  using clock = std::chrono::steady_clock;
  std::size_t count = 0, sink = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    for (const auto& input : inputs) sink += run(input);
    count += inputs.size();
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf(
      "%-34s %6zu inputs  %12.0f URLs per second  (%.0f ns per URL, check %zu)\n", name, inputs.size(), count / elapsed,
      elapsed * 1e9 / count, sink % 10
  );
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const auto wpt = wpt_inputs();
  const auto jobs = job_urls();
  if (wpt.empty()) std::fprintf(stderr, "url_bench: cannot read urltestdata.json\n");
  auto parse = [](const std::string& s) -> std::size_t {
    auto url = tovrin::parse_url(s);
    return url ? url->href().size() : 1;
  };
  auto key = [](const std::string& s) -> std::size_t { return tovrin::canonical_url_key(s).size(); };
  measure("parse_url + href, WPT inputs", wpt, seconds, parse);
  measure("parse_url + href, job URLs", jobs, seconds, parse);
  measure("canonical_url_key, job URLs", jobs, seconds, key);
  return 0;
}
