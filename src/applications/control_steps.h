#pragma once
// The page's browser steps of an application, each one control run: form
// inspection, form execution with its receipt proof, the six hand-off and
// resume members, and job discovery. Each checks its arguments in a fixed
// order (the first failing check answers) before it touches the browser or
// writes a request file, and answers the control program's answer unchanged.
// Nothing here stores anything: the page records every outcome through the
// claim and commit transactions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "applications/control_run.h"
#include "common/json/value.h"
#include "common/result.h"
#include "records/application_target.h"
#include "rules/candidate_profile.h"

namespace tovrin::applications {

// The arguments of the steps that work on one target's form.
struct FormStepArgs {
  records::ApplicationTarget target;
  rules::CandidateProfile profile;
  // The profile as the page sent it, for the facts beyond the 42 members
  // (absent: none pass).
  std::optional<json::Value> raw_profile = std::nullopt;
  std::string cdp_url;
  std::string approved_target_id = {};  // execution and the resumes
  // The text of the profile's cover letter, read by the desktop from the
  // file it names; empty when there is none or it holds no readable text.
  std::string cover_letter_text = {};
};

// Opens the form and reports what it found; submits nothing.
Result<ControlAnswer> inspect_application_form(ControlContext& context, const FormStepArgs& args);

// Fills and submits the form of a target the page claimed. A verified answer
// must carry a receipt that passes the receipt checks.
Result<ControlAnswer> execute_application_form(ControlContext& context, const FormStepArgs& args);

// The hand-off family: three resumes of a target's hand-off tab, and focus,
// close and list of the tabs.
enum class HandoffMember {
  resume,
  resume_with_code,
  resume_with_email_code,
  focus,
  close,
  list,
};

struct HandoffMemberRow {
  HandoffMember member;
  std::string_view command;
  std::string_view mode;  // the control program's option
  bool resume;            // works on a target: approval, state and receipt proof
};

std::span<const HandoffMemberRow> handoff_members();
const HandoffMemberRow& handoff_member(HandoffMember member);

struct HandoffArgs {
  std::optional<FormStepArgs> form = std::nullopt;  // the resumes
  std::string security_code = {};
  std::string verification_code_policy = {};
  std::string target_id = {};                // focus
  std::vector<std::string> target_ids = {};  // close
  std::string cdp_url;
};

// The member's checks, pure: the command runs them before any blocking work.
Status check_handoff(HandoffMember member, const HandoffArgs& args);

// The member's control run and, for the resumes, the receipt proof. Call
// after check_handoff.
Result<ControlAnswer> run_handoff(ControlContext& context, HandoffMember member, const HandoffArgs& args);

// The desktop's one judgement of an execution or resume answer: one that
// claims a verified receipt must carry it, well formed and passing the
// receipt checks. Anything that claims less is the page's to record.
// `step` names the step in the messages ("execution", "resume").
Status prove_receipt(const json::Value& answer, std::string_view step);

struct DiscoveryArgs {
  std::string provider;
  std::string account;
  std::string company;
};

Status check_discovery(const DiscoveryArgs& args);

// Lists a company's open roles from its public Greenhouse or Lever board. No
// browser, no request file: the request travels on the command line.
Result<ControlAnswer> discover_application_jobs(ControlContext& context, const DiscoveryArgs& args);

}  // namespace tovrin::applications
