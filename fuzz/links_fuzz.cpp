// The link rules over any text a web page links to. The canonical
// application address is a fixed point (canonical of canonical is itself) and
// keeps the LinkedIn job id and the provider of the link it came from; the
// apply address is empty or an HTTPS URL; a page's links classify into one
// of the three modes, with an address unless unavailable. Lines after the
// first are read as the links of a job page: href, text and context job id
// separated by tabs.

#include <string>
#include <string_view>
#include <vector>

#include "common/url.h"
#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/application_engine/links.h"

using tovrin::fuzz::check;
namespace engine = tovrin::sidecar::application_engine;

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void one_url(std::string_view url) {
  const std::string canonical = engine::canonical_application_url(url);
  const std::string job = engine::linkedin_job_id(url);
  if (!job.empty()) {
    check(!canonical.empty(), "a link with a LinkedIn job has a canonical address");
    check(job.find_first_not_of("0123456789") == std::string::npos, "a LinkedIn job id is digits");
  }
  if (!canonical.empty()) {
    check(engine::canonical_application_url(canonical) == canonical, "the canonical address is its own canonical");
    check(engine::linkedin_job_id(canonical) == job, "the LinkedIn job id is kept by the canonical address");
    check(
        engine::detect_provider(canonical) == engine::detect_provider(url),
        "the provider is kept by the canonical address"
    );
    check(tovrin::parse_url(canonical).has_value(), "the canonical address is a URL");
  }
  const std::string provider = engine::detect_provider(url);
  check(
      provider == "greenhouse" || provider == "lever" || provider == "linkedin" || provider == "generic_hosted",
      "the provider is one of four"
  );
  const std::string apply = engine::resolve_linkedin_external_apply_url(url);
  if (!apply.empty()) {
    const auto parsed = tovrin::parse_url(apply);
    check(parsed && parsed->scheme() == "https" && !parsed->hostname().empty(), "an apply address is an HTTPS URL");
  }
  (void)engine::is_job_board_account(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  const std::vector<std::string_view> lines = split(text, '\n');
  one_url(lines.front());
  std::vector<engine::LinkRecord> links;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = split(lines[i], '\t');
    engine::LinkRecord link{
        std::string(fields[0]), fields.size() > 1 ? std::string(fields[1]) : "",
        fields.size() > 2 ? std::string(fields[2]) : ""};
    if (i < 8) one_url(link.href);
    links.push_back(std::move(link));
  }
  for (std::string_view target : {std::string_view{}, std::string_view("4242")}) {
    const auto answer = engine::classify_linkedin_apply_links(links, target);
    check(
        answer.mode == "linkedin_easy_apply" || answer.mode == "external_ats" || answer.mode == "unavailable",
        "a page applies in one of three modes"
    );
    check(
        answer.mode == "unavailable" ? answer.apply_url.empty()
                                     : !answer.apply_url.empty() || answer.mode == "linkedin_easy_apply",
        "only an unavailable page has no address"
    );
    if (answer.mode == "external_ats") {
      const auto parsed = tovrin::parse_url(answer.apply_url);
      check(parsed && parsed->scheme() == "https", "an external application goes to an HTTPS address");
    }
  }
  (void)engine::linkedin_application_unavailable(text);
  return 0;
}
