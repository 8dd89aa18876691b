#include "applications/control_steps.h"
#include "desktop/commands/rows.h"
#include "records/candidate_profile.h"
#include "records/decoders.h"
#include "runtime/career_sync.h"
#include "runtime/document_text.h"

namespace tovrin::desktop {
namespace {

namespace apps = tovrin::applications;

// The body answers the control program's answer text unchanged.
Body answer_text(std::function<Result<apps::ControlAnswer>()> run) {
  return [run = std::move(run)]() -> Result<std::string> {
    apps::ControlAnswer answer = TRY(run());
    return std::move(answer.text);
  };
}

// The profile as the page sent it: the facts beyond the profile's 42
// members travel from here into the request file.
std::optional<json::Value> raw_profile(const CallArgs& args) {
  const json::Value* raw = args.raw();
  if (!raw || !raw->is_object()) return std::nullopt;
  const auto found = raw->find("profile");
  if (found == raw->end()) return std::nullopt;
  return *found;
}

// Reads the files a form step's request carries: on the worker, the file
// may be large or on a slow disk, and by the document reader beside the
// desktop, as a crafted file can cost any reader minutes and gigabytes.
// Without that folder nothing is read: the letter box is left to the person.
void read_form_files(const apps::ControlContext& context, apps::FormStepArgs& form) {
  form.cover_letter_text.clear();
  if (!context.program_dir) return;
  if (const auto programs = context.program_dir())
    form.cover_letter_text = runtime::cover_letter_text(form.profile.cover_letter_path, *programs);
}

Result<apps::FormStepArgs> form_args(const CallArgs& args) {
  apps::FormStepArgs form{
      .target = TRY(args.get<records::ApplicationTarget>("target")),
      .profile = TRY(args.get<rules::CandidateProfile>("profile")),
      .raw_profile = raw_profile(args),
      .cdp_url = {}};
  return form;
}

// One hand-off member: its arguments in the command table's order, its
// checks before any worker, its run on the worker.
CommandRow handoff_row(apps::HandoffMember member, std::string worker_label) {
  const apps::HandoffMemberRow& row = apps::handoff_member(member);
  return async_row(
      std::string(row.command), std::move(worker_label),
      [member](const CallArgs& args, Services& s) -> Result<Body> {
        apps::HandoffArgs handoff{.cdp_url = {}};
        switch (member) {
          case apps::HandoffMember::resume:
          case apps::HandoffMember::resume_with_code:
          case apps::HandoffMember::resume_with_email_code:
            handoff.form = TRY(form_args(args));
            if (member == apps::HandoffMember::resume_with_code)
              handoff.security_code = TRY(args.get<std::string>("securityCode"));
            if (member == apps::HandoffMember::resume_with_email_code)
              handoff.verification_code_policy = TRY(args.get<std::string>("verificationCodePolicy"));
            handoff.cdp_url = TRY(args.get<std::string>("cdpUrl"));
            handoff.form->approved_target_id = TRY(args.get<std::string>("approvedTargetId"));
            break;
          case apps::HandoffMember::focus:
            handoff.target_id = TRY(args.get<std::string>("targetId"));
            handoff.cdp_url = TRY(args.get<std::string>("cdpUrl"));
            break;
          case apps::HandoffMember::close:
            handoff.cdp_url = TRY(args.get<std::string>("cdpUrl"));
            handoff.target_ids = TRY(args.get<std::vector<std::string>>("targetIds"));
            break;
          case apps::HandoffMember::list: handoff.cdp_url = TRY(args.get<std::string>("cdpUrl")); break;
        }
        TRY(apps::check_handoff(member, handoff));
        return answer_text([context = s.control, member, handoff = std::move(handoff)]() mutable {
          if (handoff.form) read_form_files(context, *handoff.form);
          return apps::run_handoff(context, member, handoff);
        });
      }
  );
}

}  // namespace

// The browser steps of an application and job discovery: each one run of
// the control program on a worker; nothing is stored. And the career-data
// sync, one run of the control program whose items are stored.
std::vector<CommandRow> control_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row(
      "discover_application_jobs", "Application discovery",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        apps::DiscoveryArgs discovery{
            .provider = TRY(args.get<std::string>("provider")),
            .account = TRY(args.get<std::string>("account")),
            .company = TRY(args.get<std::string>("company"))};
        return answer_text([context = s.control, discovery = std::move(discovery)]() mutable {
          return apps::discover_application_jobs(context, discovery);
        });
      }
  ));
  rows.push_back(async_row(
      "inspect_application_form", "Application inspection",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        apps::FormStepArgs form = TRY(form_args(args));
        form.cdp_url = TRY(args.get<std::string>("cdpUrl"));
        return answer_text([context = s.control, form = std::move(form)]() mutable {
          read_form_files(context, form);
          return apps::inspect_application_form(context, form);
        });
      }
  ));
  rows.push_back(async_row(
      "execute_application_form", "Application execution",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        apps::FormStepArgs form = TRY(form_args(args));
        form.cdp_url = TRY(args.get<std::string>("cdpUrl"));
        form.approved_target_id = TRY(args.get<std::string>("approvedTargetId"));
        apps::ControlContext context = s.control;
        context.repository = TRY(s.repository_for(args.command()));
        return answer_text([context = std::move(context), form = std::move(form)]() mutable {
          read_form_files(context, form);
          return apps::execute_application_form(context, form);
        });
      }
  ));
  rows.push_back(handoff_row(apps::HandoffMember::list, "Application handoff inventory"));
  rows.push_back(handoff_row(apps::HandoffMember::close, "Application handoff cleanup"));
  rows.push_back(handoff_row(apps::HandoffMember::focus, "Application focus"));
  rows.push_back(handoff_row(apps::HandoffMember::resume, "Application resume"));
  rows.push_back(handoff_row(apps::HandoffMember::resume_with_code, "Application code resume"));
  rows.push_back(handoff_row(apps::HandoffMember::resume_with_email_code, "Application email-code resume"));
  rows.push_back(async_row("sync_connector", "Career sync", [](const CallArgs& args, Services& s) -> Result<Body> {
    runtime::CareerSyncRequest request{
        .connector_id = TRY(args.get<std::string>("connectorId")),
        .connector_type = TRY(args.get<std::string>("connectorType")),
        .cdp_url = TRY(args.get<std::string>("cdpUrl")),
        .days = TRY(args.get<std::uint8_t>("days")),
        .ai = TRY(args.get<std::string>("ai"))};
    repository::Repository* repository = TRY(s.repository_for(args.command()));
    return answer_body([repository, browser = s.control.browser, program_dir = s.control.program_dir,
                        request = std::move(request)]() mutable {
      runtime::CareerSyncHost host{
          .repository = *repository,
          .ensure_browser = [&browser](std::string_view cdp_url) { return apps::reach_browser(browser, cdp_url); },
          .program_dir = program_dir};
      return runtime::sync_connector(host, request);
    });
  }));
  return rows;
}

}  // namespace tovrin::desktop
