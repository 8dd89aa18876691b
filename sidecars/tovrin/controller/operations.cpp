// Inspect, execute and resume: one application step in the target's tab.
#include <algorithm>

#include "common/failure_guard.h"
#include "common/text.h"
#include "common/url.h"
#include "sidecars/tovrin/application_engine/executor.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/controller/linkedin.h"
#include "sidecars/tovrin/controller/surface.h"

namespace tovrin::control {
namespace {

namespace engine = sidecar::application_engine;

constexpr cdp::Millis kLoadLimit{30'000};
constexpr cdp::Millis kSettle{1'000};
constexpr cdp::Millis kLeverSettle{750};

constexpr std::string_view kFormNotExposed = "authoritative application form is not exposed";
constexpr std::string_view kHandoffTabGone = "The application handoff tab is no longer open";
constexpr std::string_view kHandoffNothingVisible =
    "Application form or confirmation is not visible in the handoff tab";

bool authoritative(std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  return parsed && parsed->scheme() == "https" && !parsed->hostname().empty();
}

std::string without_final_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Loads `url` until committed and lets the page settle. A load the browser
// refuses (its error page, an error text, no answer in time) ends the step.
Status load(const cdp::Page& tab, std::string_view url, cdp::Millis settle) {
  auto loaded = tab.go_to(url, cdp::WaitUntil::commit, kLoadLimit);
  if (!loaded) return std::unexpected(std::string("Application page could not be loaded"));
  tab.wait_for_timeout(settle);
  if (tab.url().starts_with("chrome-error://"))
    return std::unexpected(std::string("Application page could not be loaded"));
  return {};
}

// The path of `url` without its query and fragment.
std::string_view path_part(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// Lever shows its form at the job's address followed by "/apply" (before
// any query the address carries).
std::string lever_form_address(std::string_view url) {
  const std::string_view path = path_part(url);
  std::string form = without_final_slashes(path);
  if (!form.ends_with("/apply")) form += "/apply";
  return form + std::string(url.substr(path.size()));
}

Status open_lever_form(const cdp::Page& tab, std::string_view provider, std::string_view target_url) {
  if (provider != "lever" || without_final_slashes(path_part(tab.url())).ends_with("/apply")) return {};
  return load(tab, lever_form_address(target_url), kLeverSettle);
}

// The address a step loads: the target's own, query kept (a board's embed
// and a careers page that frames one need theirs); Lever's form straight
// away; LinkedIn's canonical job page. The canonical form stays the
// target's key everywhere else.
std::string address_to_load(std::string_view provider, std::string_view target_url) {
  if (provider == "linkedin") return engine::canonical_application_url(target_url);
  if (provider == "lever") return lever_form_address(text::trim(target_url));
  return std::string(text::trim(target_url));
}

void add_reason(std::vector<std::string>& reasons, std::string_view reason) {
  reasons.emplace_back(reason);
  std::vector<std::string> kept;
  for (auto& r : reasons) {
    if (std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(std::move(r));
  }
  reasons = std::move(kept);
}

std::vector<engine::InspectedField> inspected_fields(const std::optional<Surface>& surface) {
  std::vector<engine::InspectedField> fields;
  if (!surface) return fields;
  for (const auto& field : surface->fields) fields.push_back(engine::InspectedField::from_json(field));
  return fields;
}

std::vector<std::string> field_names(const engine::ApplicationPlan& plan) {
  std::vector<std::string> names;
  for (const auto& field : plan.fields) names.push_back(field.name);
  return names;
}

// Fills every planned field it can and submits only a ready plan whose
// fields all took their values; a plan that is not ready is still filled,
// so the person answers only what is left.
Result<engine::ExecutionResult> fill_and_submit(
    const cdp::Frame& surface, const engine::ApplicationPlan& plan, std::string_view approved_target_id,
    std::vector<std::string>& filled
) {
  const engine::HostedAtsExecutor executor(surface);
  auto result = executor.prepare(plan, false, &filled);
  if (result.state == engine::kAwaitingExecution && plan.ready())
    result = TRY(executor.submit(plan, approved_target_id));
  return result;
}

// The application a form is filled for.
struct FormSubject {
  std::string_view target_id;
  std::string_view target_url;
  std::string_view provider;
  std::string_view approved_target_id;
  // A hand-off tab: only what is still empty is filled.
  bool only_empty = false;
};

// Plans the form the surface (one was found) shows, fills it and submits it when it is
// ready: the answer with its counts, the fields filled and where the form
// was. What becomes of the tab is the caller's.
Result<ExecutionAnswer> plan_fill_and_submit(
    const cdp::Page& tab, const std::optional<Surface>& surface, const FormSubject& subject, const json::Value& profile
) {
  const auto fields = inspected_fields(surface);
  auto plan = engine::plan_hosted_form(subject.target_id, subject.target_url, subject.provider, fields, profile);
  if (subject.only_empty) plan = engine::without_answered_fields(std::move(plan), fields);
  std::vector<std::string> filled;
  const auto result = TRY(fill_and_submit(surface->frame, plan, subject.approved_target_id, filled));
  ExecutionAnswer answer = ExecutionAnswer::of(result);
  answer.set_counts(fields.size(), field_names(plan), plan.unknown_required_fields);
  answer.filled_fields = std::move(filled);
  answer.loaded_url = tab.url();
  answer.form_url = surface->frame.url();
  return answer;
}

bool challenged(const cdp::Page& tab, const std::optional<Surface>& surface) {
  if (engine::has_active_human_challenge(tab.main_frame())) return true;
  return surface && !surface->frame.is_main() && engine::has_active_human_challenge(surface->frame);
}

}  // namespace

Result<InspectionAnswer> BrowserController::inspect_application(
    std::string_view target_id, std::string_view target_url, const json::Value& profile
) {
  if (!authoritative(target_url)) {
    return std::unexpected(std::string("Application inspection requires an authoritative HTTPS URL"));
  }
  TRY(browser());
  FailureGuard closing([this] { close_unkept_tabs(); });
  const std::string provider = engine::detect_provider(target_url);
  auto taken = TRY(tab_for(target_id));
  if (!taken) {
    engine::ApplicationPlan plan;
    plan.target_id = std::string(target_id);
    plan.provider = provider;
    plan.authoritative_url = std::string(target_url);
    plan.human_reasons = {std::string(kHandoffCapacityReason)};
    InspectionAnswer answer = InspectionAnswer::of(plan);
    answer.loaded_url = std::string(target_url);
    answer.handoff_capacity_reached = true;
    return answer;
  }
  const cdp::Page tab = *taken;
  TRY(load(tab, address_to_load(provider, target_url), kSettle));
  if (provider == "linkedin") {
    auto outcome = TRY(run_linkedin_step(*this, LinkedInStep::inspect, tab, target_id, target_url, profile));
    mark(tab, target_id);
    if (outcome.inspection) return *outcome.inspection;
    return std::unexpected(std::string("LinkedIn inspection gave no answer"));
  }
  TRY(open_lever_form(tab, provider, target_url));

  auto surface = application_surface_with_fallback(tab, target_url);
  const auto fields = inspected_fields(surface);
  auto plan = engine::plan_hosted_form(target_id, target_url, provider, fields, profile);
  if (!surface) {
    add_reason(plan.human_reasons, kFormNotExposed);
  } else if (challenged(tab, surface)) {
    add_reason(plan.human_reasons, engine::kHumanVerification);
  }
  InspectionAnswer answer = InspectionAnswer::of(plan);
  answer.inspected_fields = static_cast<std::int64_t>(fields.size());
  answer.loaded_url = tab.url();
  answer.form_url = surface ? surface->frame.url() : std::string();
  if (!plan.ready()) answer.handoff = mark(tab, target_id);
  return answer;
}

Result<ExecutionAnswer> BrowserController::execute_application(
    std::string_view target_id, std::string_view target_url_given, const json::Value& profile,
    std::string_view approved_target_id
) {
  if (!authoritative(target_url_given)) {
    return std::unexpected(std::string("Application execution requires an authoritative HTTPS URL"));
  }
  if (approved_target_id != target_id) return std::unexpected(std::string(engine::kApprovalMismatch));
  TRY(browser());
  FailureGuard closing([this] { close_unkept_tabs(); });
  std::string target_url(target_url_given);
  std::string provider = engine::detect_provider(target_url);
  auto taken = TRY(tab_for(target_id));
  if (!taken) {
    ExecutionAnswer answer =
        ExecutionAnswer::of(engine::ExecutionResult::needs_human({std::string(kHandoffCapacityReason)}));
    answer.handoff_capacity_reached = true;
    answer.set_counts(0, {}, {});
    return answer;
  }
  const cdp::Page tab = *taken;
  TRY(load(tab, address_to_load(provider, target_url), kSettle));
  if (provider == "linkedin") {
    auto outcome = TRY(run_linkedin_step(*this, LinkedInStep::execute, tab, target_id, target_url, profile));
    if (outcome.execution) return *outcome.execution;
    target_url = outcome.external_apply_url;
    provider = engine::detect_provider(target_url);
    TRY(load(tab, target_url, kSettle));
  }
  TRY(open_lever_form(tab, provider, target_url));

  auto surface = application_surface_with_fallback(tab, target_url);
  if (!surface) {
    ExecutionAnswer answer = ExecutionAnswer::of(engine::ExecutionResult::needs_human({std::string(kFormNotExposed)}));
    answer.set_counts(0, {}, {});
    answer.loaded_url = tab.url();
    answer.form_url = "";
    answer.handoff = mark(tab, target_id);
    return answer;
  }
  ExecutionAnswer answer =
      TRY(plan_fill_and_submit(tab, surface, {target_id, target_url, provider, approved_target_id}, profile));
  if (answer.state != engine::kReceiptVerified) answer.handoff = mark(tab, target_id);
  return answer;
}

Result<ExecutionAnswer> BrowserController::resume_application_handoff(
    std::string_view target_id, std::string_view target_url, const json::Value& profile,
    std::string_view approved_target_id
) {
  if (approved_target_id != target_id)
    return std::unexpected(std::string("Resume approval does not match this target"));
  TRY(browser());
  std::optional<cdp::Page> found;
  for (auto& tab : TRY(handoff_tabs())) {
    if (tab.target_id == target_id) {
      found = std::move(tab.page);
      break;
    }
  }
  if (!found) {
    ExecutionAnswer answer = ExecutionAnswer::of(engine::ExecutionResult::needs_human({std::string(kHandoffTabGone)}));
    answer.handoff_missing = true;
    return answer;
  }
  const cdp::Page tab = *found;
  TRY(tab.bring_to_front());
  const std::string provider = engine::detect_provider(target_url);

  // The person may have finished the form: a confirmation already showing
  // is the receipt, and nothing is filled.
  const auto nothing = engine::plan_hosted_form(target_id, target_url, provider, {}, profile);
  if (auto receipt = engine::receipt_from_page(tab.main_frame(), nothing, target_url)) {
    ExecutionAnswer answer = ExecutionAnswer::of(*receipt);
    answer.loaded_url = tab.url();
    (void)tab.close();
    return answer;
  }
  auto waiting = [&](std::vector<std::string> reasons) {
    ExecutionAnswer answer = ExecutionAnswer::of(engine::ExecutionResult::needs_human(std::move(reasons)));
    answer.loaded_url = tab.url();
    answer.handoff = mark(tab, target_id);
    return answer;
  };
  if (engine::has_active_human_challenge(tab.main_frame())) return waiting({std::string(engine::kHumanVerification)});
  auto surface = application_surface_with_fallback(tab, target_url);
  if (!surface) return waiting({std::string(kHandoffNothingVisible)});

  // The scan reads what the person filled: what they answered is no longer
  // unknown, and what they typed, chose or attached is not filled again.
  ExecutionAnswer answer =
      TRY(plan_fill_and_submit(tab, surface, {target_id, target_url, provider, approved_target_id, true}, profile));
  if (answer.state == engine::kReceiptVerified) {
    (void)tab.close();
  } else {
    answer.handoff = mark(tab, target_id);
  }
  return answer;
}

}  // namespace tovrin::control
