#include "sidecars/tovrin/application_engine/links.h"

#include <algorithm>

#include "sidecars/tovrin/application_engine/hosts.h"
#include "sidecars/tovrin/application_engine/text.h"
#include "common/form_query.h"
#include "common/text.h"
#include "common/url.h"

namespace tovrin::sidecar::application_engine {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The job id of the path segment after "/jobs/view/": the segment itself
// when it is all digits, or the digits after the last "-" of a slug
// ("software-engineer-at-acme-4464770430"), the form LinkedIn's public job
// links most often take. Empty for anything else.
std::string trailing_job_id(std::string_view segment) {
  if (all_digits(segment)) return std::string(segment);
  const std::size_t dash = segment.rfind('-');
  if (dash == std::string_view::npos || !all_digits(segment.substr(dash + 1))) return {};
  return std::string(segment.substr(dash + 1));
}

std::string path_without_final_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool is_job_board_account(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_linkedin_host(std::string_view host) {
  return host == hosts::kLinkedInDomain ||
         (host.size() > hosts::kLinkedInDomain.size() && host.ends_with(hosts::kLinkedInDomain) &&
          host[host.size() - hosts::kLinkedInDomain.size() - 1] == '.');
}

std::string detect_provider(std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  const std::string location = parsed ? text::ascii_lower(parsed->host()) : std::string();
  for (auto domain : hosts::kGreenhouseDomains) {
    if (location.ends_with(domain)) return "greenhouse";
  }
  if (location.ends_with(hosts::kLeverDomain)) return "lever";
  if (is_linkedin_host(location)) return "linkedin";
  return "generic_hosted";
}

std::string linkedin_job_id(std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  if (!parsed || !is_linkedin_host(text::ascii_lower(parsed->hostname()))) return {};
  const std::string path = parsed->pathname();
  constexpr std::string_view kView = "/jobs/view/";
  for (auto at = path.find(kView); at != std::string::npos; at = path.find(kView, at + 1)) {
    const std::size_t start = at + kView.size();
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (auto id = trailing_job_id(std::string_view(path).substr(start, end - start)); !id.empty()) return id;
  }
  const auto query = parse_form_query(parsed->query().value_or(""));
  for (std::string_view name : {"currentJobId", "jobPostingId"}) {
    for (const auto& [key, value] : query) {
      if (key != name) continue;
      if (all_digits(value)) return value;
      break;  // only a parameter's first value counts
    }
  }
  return {};
}

std::string canonical_application_url(std::string_view url) {
  if (auto job = linkedin_job_id(url); !job.empty()) {
    return "https://" + std::string(hosts::kLinkedInWeb) + "/jobs/view/" + job;
  }
  auto parsed = parse_url(text::trim(url));
  if (!parsed || !parsed->has_host() || parsed->hostname().empty()) return {};
  return parsed->scheme() + "://" + text::ascii_lower(parsed->host()) + path_without_final_slashes(parsed->pathname());
}

std::string resolve_linkedin_external_apply_url(std::string_view url) {
  const std::string_view trimmed = text::trim(url);
  std::string candidate(trimmed);
  auto parsed = parse_url(trimmed);
  if (parsed && is_linkedin_host(text::ascii_lower(parsed->hostname())) &&
      path_without_final_slashes(parsed->pathname()) == "/safety/go") {
    candidate.clear();
    for (const auto& [key, value] : parse_form_query(parsed->query().value_or(""))) {
      if (key != "url") continue;
      candidate = text::trim_copy(value);
      break;
    }
  }
  auto target = parse_url(candidate);
  if (!target || target->scheme() != "https" || target->hostname().empty()) return {};
  return candidate;
}

bool linkedin_application_unavailable(std::string_view page_text) {
  static constexpr std::string_view kClosed[] = {
      "no longer accepting applications", "this job is no longer available", "this job has expired",
      "applications are closed"};
  const std::string folded = folded_clean_text(page_text);
  for (auto phrase : kClosed) {
    if (folded.find(phrase) != std::string::npos) return true;
  }
  return false;
}

LinkedInApplication classify_linkedin_apply_links(
    const std::vector<LinkRecord>& links, std::string_view target_job_id
) {
  const std::string target(text::trim(target_job_id));
  std::string external;
  for (const auto& link : links) {
    const std::string href = text::trim_copy(link.href);
    const std::string label = folded_clean_text(link.text);
    const std::string context(text::trim(link.context_job_id));
    const std::string href_job = linkedin_job_id(href);
    if (!target.empty() && ((!context.empty() && context != target) || (!href_job.empty() && href_job != target))) {
      continue;
    }
    if (text::ascii_lower(href).find("opensduiapplyflow=true") != std::string::npos ||
        label == "continue application" || label == "easy apply" || label == "easy apply to this job") {
      return {"linkedin_easy_apply", href};
    }
    if (label == "continue application" || label == "apply now" || label == "apply") {
      external = resolve_linkedin_external_apply_url(href);
    }
  }
  if (!external.empty()) return {"external_ats", external};
  return {"unavailable", ""};
}

}  // namespace tovrin::sidecar::application_engine
