#pragma once
// Checks a coding assessment's set-up before the page stores it, recognises
// the assessment service from the link, and decides how far the companion may
// help. Pure: nothing is stored and no service is contacted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.h"
#include "common/result.h"
#include "records/inputs.h"

namespace tovrin::applications {

struct AssessmentService {
  std::string_view id;
  std::string_view label;
  std::string_view domain;         // matches itself and its subdomains
  std::string_view practice_page;  // a public page the readiness pilot checks
};

extern const std::array<AssessmentService, 5> kAssessmentServices;

inline constexpr std::string_view kOtherProviderId = "other";
inline constexpr std::string_view kOtherProviderLabel = "Other assessment provider";
inline constexpr std::string_view kPrivacyMode = "metadata_only_no_questions_answers_code_screenshots_or_keystrokes";

struct NormalizedAssessmentSetup {
  std::string title;  // trimmed
  std::string role;   // trimmed
  std::string_view provider;
  std::string_view provider_label;
  // Scheme, host (with a non-default port) and path only: the page keeps it
  // in clear as the record's reference, so neither a query or fragment nor a
  // user name or password may survive.
  std::string sanitized_url;
  std::string mode;
  std::string assistance_policy;
  std::string proctoring;
  std::uint16_t duration_minutes = 0;
  bool assistance_allowed = false;
  std::string_view execution_mode;  // "practice_workspace" | "preflight_and_tracking_only"
};

// The first failing rule answers with its message.
Result<NormalizedAssessmentSetup> normalize_assessment_setup(const records::AssessmentSetup& setup);

struct AssessmentPilotResult {
  std::uint32_t sequence = 0;
  std::string_view provider;
  std::string_view provider_label;
  std::string sanitized_url;
  std::string_view final_state;  // "preflight_ready" | "failed"
  bool assistance_allowed = false;
};

struct AssessmentPilotReport {
  std::uint32_t runs_requested = 0;
  std::uint32_t runs_passed = 0;
  std::uint32_t privacy_checks_passed = 0;
  std::vector<std::string> failures;
  std::vector<AssessmentPilotResult> results;
};

// The normalisation run on every built-in practice page, with a secret query
// and a fragment that must not survive.
AssessmentPilotReport run_assessment_fixture_pilot();

void write_json(json::Writer& w, const NormalizedAssessmentSetup& setup);
void write_json(json::Writer& w, const AssessmentPilotReport& report);

}  // namespace tovrin::applications
