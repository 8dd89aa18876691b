#include "applications/assessment_setup.h"

#include <algorithm>
#include <string>

#include "applications/limits.h"
#include "common/text.h"
#include "common/url.h"

namespace tovrin::applications {
namespace {

constexpr std::array<std::string_view, 2> kModes = {"practice", "employer"};
constexpr std::array<std::string_view, 4> kPolicies = {"unknown", "practice", "not_permitted", "explicitly_permitted"};
constexpr std::array<std::string_view, 5> kProctoring = {"none", "webcam", "unknown", "desktop_app", "browser_secure"};

constexpr std::string_view kPilotQuery = "?fixture_secret=discarded#question-1";

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

const AssessmentService* service_for_host(std::string_view host) {
  std::string name = text::ascii_lower(host);
  if (name.starts_with("www.")) name.erase(0, 4);
  for (const auto& service : kAssessmentServices) {
    if (name == service.domain || (name.size() > service.domain.size() && name.ends_with(service.domain) &&
                                   name[name.size() - service.domain.size() - 1] == '.')) {
      return &service;
    }
  }
  return nullptr;
}

}  // namespace

const std::array<AssessmentService, 5> kAssessmentServices = {{
    {"hackerrank", "HackerRank", "hackerrank.com", "https://www.hackerrank.com/domains/algorithms"},
    {"hackerearth", "HackerEarth", "hackerearth.com", "https://www.hackerearth.com/practice/"},
    {"codesignal", "CodeSignal", "codesignal.com", "https://app.codesignal.com/arcade"},
    {"codility", "Codility", "codility.com", "https://app.codility.com/programmers/"},
    {"codewars", "Codewars", "codewars.com", "https://www.codewars.com/kata"},
}};

Result<NormalizedAssessmentSetup> normalize_assessment_setup(const records::AssessmentSetup& setup) {
  if (text::is_blank(setup.title)) return fail("Assessment name or company is required");
  if (!one_of(setup.mode, kModes)) return fail("Assessment mode must be practice or employer");
  if (!one_of(setup.assistance_policy, kPolicies)) return fail("Choose a supported assistance policy");
  if (!one_of(setup.proctoring, kProctoring)) return fail("Choose a supported proctoring mode");
  if (setup.duration_minutes < 1 || setup.duration_minutes > kMaxAssessmentMinutes) {
    return fail("Assessment duration must be between 1 and " + std::to_string(kMaxAssessmentMinutes) + " minutes");
  }
  const Result<Url> url = parse_url(text::trim(setup.url));
  if (!url) return fail("Assessment link is invalid");
  if (url->scheme() != "https" || !url->has_host() || url->hostname().empty()) {
    return fail("Assessment links must use HTTPS");
  }

  NormalizedAssessmentSetup out;
  out.title = text::trim_copy(setup.title);
  out.role = text::trim_copy(setup.role);
  const AssessmentService* service = service_for_host(url->hostname());
  out.provider = service ? service->id : kOtherProviderId;
  out.provider_label = service ? service->label : kOtherProviderLabel;
  out.sanitized_url = url->scheme() + "://" + url->host() + url->pathname();
  out.mode = setup.mode;
  out.assistance_policy = setup.assistance_policy;
  out.proctoring = setup.proctoring;
  out.duration_minutes = setup.duration_minutes;
  out.assistance_allowed = setup.assistance_policy == "explicitly_permitted" &&
                           (setup.proctoring == "none" || setup.proctoring == "unknown");
  out.execution_mode = out.assistance_allowed ? "practice_workspace" : "preflight_and_tracking_only";
  return out;
}

AssessmentPilotReport run_assessment_fixture_pilot() {
  AssessmentPilotReport report;
  report.runs_requested = static_cast<std::uint32_t>(kAssessmentServices.size());
  std::uint32_t sequence = 0;
  for (const auto& service : kAssessmentServices) {
    ++sequence;
    records::AssessmentSetup setup;
    setup.title = std::string(service.label) + " public practice";
    setup.role = "Assessment readiness pilot";
    setup.url = std::string(service.practice_page) + std::string(kPilotQuery);
    setup.mode = "practice";
    setup.assistance_policy = "practice";
    setup.proctoring = "none";
    setup.duration_minutes = 45;
    const Result<NormalizedAssessmentSetup> normalized = normalize_assessment_setup(setup);
    if (!normalized) {
      report.failures.push_back(std::string(service.label) + ": " + normalized.error());
      continue;
    }
    const bool private_enough = normalized->sanitized_url.find("fixture_secret") == std::string::npos &&
                                normalized->sanitized_url.find("question-1") == std::string::npos;
    if (private_enough) {
      ++report.runs_passed;
      ++report.privacy_checks_passed;
    } else {
      report.failures.push_back(std::string(service.label) + ": policy or privacy validation failed");
    }
    report.results.push_back(
        {sequence, normalized->provider, normalized->provider_label, normalized->sanitized_url,
         private_enough ? "preflight_ready" : "failed", normalized->assistance_allowed}
    );
  }
  return report;
}

void write_json(json::Writer& w, const NormalizedAssessmentSetup& s) {
  w.begin_object();
  w.key("title");
  w.string(s.title);
  w.key("role");
  w.string(s.role);
  w.key("provider");
  w.string(s.provider);
  w.key("providerLabel");
  w.string(s.provider_label);
  w.key("sanitizedUrl");
  w.string(s.sanitized_url);
  w.key("mode");
  w.string(s.mode);
  w.key("assistancePolicy");
  w.string(s.assistance_policy);
  w.key("proctoring");
  w.string(s.proctoring);
  w.key("durationMinutes");
  w.unsigned_integer(s.duration_minutes);
  w.key("assistanceAllowed");
  w.boolean(s.assistance_allowed);
  w.key("executionMode");
  w.string(s.execution_mode);
  w.key("privacyMode");
  w.string(kPrivacyMode);
  w.end_object();
}

void write_json(json::Writer& w, const AssessmentPilotReport& r) {
  w.begin_object();
  w.key("fixtureOnly");
  w.boolean(true);
  w.key("runsRequested");
  w.unsigned_integer(r.runs_requested);
  w.key("runsPassed");
  w.unsigned_integer(r.runs_passed);
  w.key("privacyChecksPassed");
  w.unsigned_integer(r.privacy_checks_passed);
  w.key("failures");
  w.string_list(r.failures);
  w.key("results");
  w.begin_array();
  for (const auto& result : r.results) {
    w.begin_object();
    w.key("sequence");
    w.unsigned_integer(result.sequence);
    w.key("provider");
    w.string(result.provider);
    w.key("providerLabel");
    w.string(result.provider_label);
    w.key("sanitizedUrl");
    w.string(result.sanitized_url);
    w.key("finalState");
    w.string(result.final_state);
    w.key("assistanceAllowed");
    w.boolean(result.assistance_allowed);
    w.key("persistedSensitiveContent");
    w.boolean(false);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace tovrin::applications
