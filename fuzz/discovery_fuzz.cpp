// The job boards' JSON answers as discovery reads them. The first byte picks
// the board (Greenhouse, or Lever with its pages); the rest is the answer
// bodies, a Lever page per part separated by a NUL byte. Whatever the boards
// answer: at most 500 jobs, each with an id, an address and a title, its
// description within 8000 characters, its key naming its provider; the
// answer written for the page is one JSON document with every job. A body
// that is not JSON is the fetch's failure, passed on unchanged.

#include <string>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/text.h"
#include "common/url.h"
#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/application_engine/discovery.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace engine = tovrin::sidecar::application_engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool greenhouse = data[0] % 2 == 0;
  const std::string_view company = data[0] & 2 ? "Acme" : "";
  const std::string_view bodies = tovrin::fuzz::as_text(data + 1, size - 1);
  std::vector<std::string_view> pages;
  for (std::size_t start = 0;;) {
    const std::size_t end = bodies.find('\0', start);
    pages.push_back(bodies.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t asked = 0;
  std::string last_failure;
  const engine::JsonFetch fetch = [&](const std::string& url) -> tovrin::Result<json::Value> {
    check(url.starts_with("https://"), "discovery asks only HTTPS addresses");
    const std::string_view body = asked < pages.size() ? pages[asked] : std::string_view("[]");
    ++asked;
    auto value = json::parse(body);
    if (!value) last_failure = value.error();
    return value;
  };
  auto jobs = greenhouse ? engine::discover_greenhouse("acme-board", company, fetch)
                         : engine::discover_lever("acme_site", company, fetch);
  check(asked >= 1 && asked <= 5, "discovery asks one to five pages");
  if (!jobs) {
    check(!jobs.error().empty(), "a discovery failure says why");
    if (!last_failure.empty()) check(jobs.error() == last_failure, "a fetch failure is passed on unchanged");
    return 0;
  }
  check(jobs->size() <= engine::kDiscoveredJobLimit, "at most 500 jobs");
  const std::string provider = greenhouse ? "greenhouse" : "lever";
  for (const auto& job : *jobs) {
    check(job.provider == provider, "every job names its board");
    check(
        !job.external_job_id.empty() && !job.authoritative_url.empty() && !job.role.empty(),
        "every job has an id, an address and a title"
    );
    check(
        tovrin::text::code_point_count(job.description) <= engine::kDescriptionLimit,
        "a description is within its limit"
    );
    check(
        job.company == (company.empty() ? (greenhouse ? "acme-board" : "acme_site") : std::string(company)),
        "the company is the given one or the board's"
    );
    check(job.canonical_key().starts_with(provider + ":"), "a job's key starts with its provider");
    if (greenhouse) {
      const auto url = tovrin::parse_url(job.authoritative_url);
      check(url && url->scheme() == "https", "a Greenhouse job's address is an HTTPS URL");
    }
  }
  std::string written;
  json::Writer w(written);
  json::write(w, engine::DiscoveryAnswer{provider, *jobs});
  auto document = json::parse(written);
  check(document.has_value(), "the discovery answer is JSON");
  check(document->at("jobs").size() == jobs->size(), "the answer carries every job");
  return 0;
}
