#include "applications/control_steps.h"

#include <algorithm>
#include <array>

#include "applications/job_country.h"
#include "applications/limits.h"
#include "common/cdp_endpoint.h"
#include "common/constexpr_join.h"
#include "common/json/writer.h"
#include "common/text.h"
#include "repository/application_commit.h"
#include "rules/profile_check.h"
#include "rules/receipt.h"
#include "rules/receipt_json.h"
#include "rules/target_state.h"

namespace tovrin::applications {
namespace {

namespace state = rules::target_state;

constexpr std::string_view kPrimaryGmailApproved = "primary_gmail_approved";

constexpr std::array<HandoffMemberRow, 6> kHandoffMembers = {{
    {HandoffMember::resume, "resume_application_handoff", "--resume-application-handoff", true},
    {HandoffMember::resume_with_code, "resume_application_with_code", "--resume-application-with-code", true},
    {HandoffMember::resume_with_email_code, "resume_application_with_email_code",
     "--resume-application-with-email-code", true},
    {HandoffMember::focus, "focus_application_handoff", "--focus-application-handoff", false},
    {HandoffMember::close, "close_application_handoffs", "--close-application-handoffs", false},
    {HandoffMember::list, "list_application_handoffs", "--list-application-handoffs", false},
}};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_valid_security_code(std::string_view code) {
  return code.size() >= kMinSecurityCodeChars && code.size() <= kMaxSecurityCodeChars &&
         std::ranges::all_of(code, is_ascii_alnum);
}

bool is_valid_target_id(std::string_view id) { return !text::is_blank(id) && id.size() <= kMaxTargetIdBytes; }

bool is_https_reference(std::string_view url) { return url.starts_with("https://"); }

// The profile and target checks every form step starts with.
Status check_form_subject(const FormStepArgs& args) {
  TRY(rules::check_candidate_profile(args.profile));
  TRY(records::check_application_target(args.target));
  return {};
}

// Checks the endpoint and makes sure a browser answers on it: the
// control program's `--cdp` address of that browser.
Result<std::string> reach_browser_address(ControlContext& context, std::string_view cdp_url) {
  return browser_address(TRY(reach_browser(context.browser, cdp_url)));
}

// The request keys of a step that works on a target's form, in the order
// given; the order carries no meaning to the control program.
class Request {
 public:
  Request() { w_.begin_object(); }
  Request& text(std::string_view key, std::string_view value) {
    w_.key(key);
    w_.string(value);
    return *this;
  }
  Request& profile(const FormStepArgs& args) {
    w_.key("profile");
    const ApplicationFacts facts{
        .company = args.target.company,
        .country = job_country(args.target.location),
        .cover_letter_text = args.cover_letter_text};
    w_.raw(request_profile_json(args.profile, args.raw_profile ? &*args.raw_profile : nullptr, facts));
    return *this;
  }
  Request& list(std::string_view key, const std::vector<std::string>& values) {
    w_.key(key);
    w_.string_list(values);
    return *this;
  }
  std::string done() {
    w_.end_object();
    return std::move(out_);
  }

 private:
  std::string out_;
  json::Writer w_{out_};
};

std::string handoff_request(HandoffMember member, const HandoffArgs& args) {
  Request request;
  switch (member) {
    case HandoffMember::resume:
    case HandoffMember::resume_with_code: {
      const FormStepArgs& form = *args.form;
      request.text("targetId", form.target.id).text("authoritativeUrl", form.target.authoritative_url);
      request.profile(form).text("approvedTargetId", form.approved_target_id);
      if (member == HandoffMember::resume_with_code) request.text("securityCode", args.security_code);
      break;
    }
    case HandoffMember::resume_with_email_code: {
      const FormStepArgs& form = *args.form;
      request.text("targetId", form.target.id).text("authoritativeUrl", form.target.authoritative_url);
      request.text("company", form.target.company).profile(form);
      request.text("approvedTargetId", form.approved_target_id);
      request.text("verificationCodePolicy", args.verification_code_policy);
      break;
    }
    case HandoffMember::focus: request.text("targetId", args.target_id); break;
    case HandoffMember::close: request.list("targetIds", args.target_ids); break;
    case HandoffMember::list: break;
  }
  return request.done();
}

}  // namespace

Status prove_receipt(const json::Value& answer, std::string_view step) {
  if (!answer.is_object()) return {};
  const auto found_state = answer.find("state");
  if (found_state == answer.end() || *found_state != state::receipt_verified) return {};
  const auto found = answer.find("receipt");
  if (found == answer.end()) return fail("Verified " + std::string(step) + " omitted its receipt");
  auto receipt = rules::parse_application_receipt(*found);
  if (!receipt) return fail("Verified " + std::string(step) + " returned an invalid receipt: " + receipt.error());
  return rules::check_application_receipt(*receipt);
}

Result<ControlAnswer> inspect_application_form(ControlContext& context, const FormStepArgs& args) {
  TRY(check_form_subject(args));
  const std::string cdp = TRY(reach_browser_address(context, args.cdp_url));
  if (!is_https_reference(args.target.authoritative_url))
    return fail("Application inspection requires an authoritative HTTPS URL");
  std::string request = Request()
                            .text("targetId", args.target.id)
                            .text("authoritativeUrl", args.target.authoritative_url)
                            .profile(args)
                            .done();
  return run_control(context, {ControlStep::inspect, {"--cdp", cdp, "--inspect-application"}, {}, std::move(request)});
}

Result<ControlAnswer> execute_application_form(ControlContext& context, const FormStepArgs& args) {
  TRY(check_form_subject(args));
  const std::string cdp = TRY(reach_browser_address(context, args.cdp_url));
  if (args.target.state != state::prepared && args.target.state != state::qualified)
    return fail("Only a qualified or freshly inspected prepared target can be submitted");
  if (args.approved_target_id != args.target.id) return fail("Final submission approval does not match this target");
  if (!is_https_reference(args.target.authoritative_url))
    return fail("Application execution requires an authoritative HTTPS URL");
  // A submission cannot be taken back: whatever the page sent, the stored
  // target must be claimed for it.
  if (!context.repository) return fail("Application target was not found");
  TRY(repository::check_execution_claim(*context.repository, args.target.id));
  std::string request = Request()
                            .text("targetId", args.target.id)
                            .text("authoritativeUrl", args.target.authoritative_url)
                            .profile(args)
                            .text("approvedTargetId", args.approved_target_id)
                            .done();
  ControlAnswer answer =
      TRY(run_control(context, {ControlStep::execute, {"--cdp", cdp, "--execute-application"}, {}, std::move(request)})
      );
  TRY(prove_receipt(answer.value, "execution"));
  return answer;
}

std::span<const HandoffMemberRow> handoff_members() { return kHandoffMembers; }

const HandoffMemberRow& handoff_member(HandoffMember member) {
  return *std::ranges::find(kHandoffMembers, member, &HandoffMemberRow::member);
}

Status check_handoff(HandoffMember member, const HandoffArgs& args) {
  if (handoff_member(member).resume) {
    const FormStepArgs& form = *args.form;
    TRY(check_form_subject(form));
    if (form.approved_target_id != form.target.id) return fail("Resume approval does not match this target");
    if (form.target.state != state::needs_human) return fail("Only a human-handoff target can be resumed");
  }
  switch (member) {
    case HandoffMember::resume_with_code:
      if (!is_valid_security_code(args.security_code))
        return fail("Application security code must be 6-10 letters or digits");
      break;
    case HandoffMember::resume_with_email_code:
      if (args.verification_code_policy != kPrimaryGmailApproved)
        return fail("Primary-Gmail application-code retrieval is not approved");
      break;
    case HandoffMember::focus:
      if (!is_valid_target_id(args.target_id)) return fail("A valid application target ID is required");
      break;
    case HandoffMember::close:
      if (args.target_ids.size() > kMaxCloseIds || !std::ranges::all_of(args.target_ids, is_valid_target_id))
        return fail("Up to " + std::string(number_word_v<kMaxCloseIds>) + " valid application target IDs are required");
      break;
    case HandoffMember::resume:
    case HandoffMember::list: break;
  }
  return {};
}

Result<ControlAnswer> run_handoff(ControlContext& context, HandoffMember member, const HandoffArgs& args) {
  const HandoffMemberRow& row = handoff_member(member);
  ControlAnswer answer =
      TRY(run_application_handoff_worker(context, args.cdp_url, row.mode, handoff_request(member, args)));
  if (row.resume) TRY(prove_receipt(answer.value, "resume"));
  return answer;
}

Status check_discovery(const DiscoveryArgs& args) {
  if (args.provider != "greenhouse" && args.provider != "lever")
    return fail("Only Greenhouse and Lever discovery are currently supported");
  const bool token =
      !args.account.empty() && args.account.size() <= kMaxAccountChars &&
      std::ranges::all_of(args.account, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
  if (!token) return fail("ATS account must be a board/site token, not a URL");
  if (text::is_blank(args.company) || args.company.size() > kMaxCompanyBytes)
    return fail(
        "Company name is required and must be shorter than " + std::to_string(kMaxCompanyBytes) + " characters"
    );
  return {};
}

Result<ControlAnswer> discover_application_jobs(ControlContext& context, const DiscoveryArgs& args) {
  TRY(check_discovery(args));
  ControlAnswer answer = TRY(run_control(
      context,
      {ControlStep::discovery,
       {"--discover-provider", args.provider, "--discover-account", args.account, "--discover-company", args.company}}
  ));
  const json::Value* jobs = nullptr;
  if (answer.value.is_object()) {
    const auto found = answer.value.find("jobs");
    if (found != answer.value.end() && found->is_array()) jobs = &*found;
  }
  if (!jobs) return fail("Application discovery response has no jobs list");
  if (jobs->size() > kMaxDiscoveredJobs)
    return fail("Application discovery returned more than " + std::to_string(kMaxDiscoveredJobs) + " jobs");
  return answer;
}

}  // namespace tovrin::applications
