// The LinkedIn branch of inspect and execute. Inspection never presses the
// final control; execution walks the Easy Apply dialog one step at a time
// with a hard bound, and every doubt is left to a person in the kept tab.
#include "sidecars/tovrin/controller/linkedin.h"

#include <algorithm>

#include "common/text.h"
#include "sidecars/tovrin/application_engine/executor.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/application_engine/text.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/controller/surface.h"

namespace tovrin::control {
namespace {

namespace engine = sidecar::application_engine;
using cdp::Millis;

constexpr std::string_view kSignedOut = "LinkedIn session is not signed in";
constexpr std::string_view kClosed = "LinkedIn listing is no longer accepting applications";
constexpr std::string_view kNoAction = "No available LinkedIn application action was found";
constexpr std::string_view kModalUnstable = "LinkedIn Easy Apply modal did not expose a stable first step";
constexpr std::string_view kAtsNotExposed =
    "LinkedIn resolved the employer ATS, but its authoritative form is not exposed";
constexpr std::string_view kAtsNotInspected =
    "LinkedIn resolved the employer ATS, but its application page could not be inspected";
constexpr std::string_view kAmbiguousAction = "LinkedIn Easy Apply action is unavailable or ambiguous";
constexpr std::string_view kDialogClosed = "LinkedIn Easy Apply dialog closed without an authoritative receipt";
constexpr std::string_view kNotConfirmed = "LinkedIn submission outcome is not yet confirmed";
constexpr std::string_view kNoContinuation = "LinkedIn application step has no unambiguous continuation";
constexpr std::string_view kStuck = "LinkedIn application step did not advance after validated input";
constexpr std::string_view kTooManySteps = "LinkedIn Easy Apply exceeded the bounded step limit";
constexpr std::string_view kReceiptRule =
    "Only a visible LinkedIn submission confirmation or Applied tracker state counts";

constexpr int kMaxSteps = 12;
constexpr int kConfirmationRounds = 24;
constexpr Millis kProfileLoadLimit{30'000};

// Every link and button with its text and the job of the listing it sits in.
constexpr std::string_view kReadLinks = R"JS(() => {
  const out = [];
  for (const el of document.querySelectorAll('a[href], button')) {
    const resolved = typeof el.href === 'string' ? el.href : '';
    const href = resolved || el.getAttribute('href') || '';
    const text = ((el.innerText || '').trim() || el.value || el.getAttribute('aria-label') || '').trim();
    let context = '';
    const withId = el.closest('[data-job-id]');
    if (withId) context = withId.getAttribute('data-job-id') || '';
    if (!context) {
      const withUrn = el.closest('[data-entity-urn]');
      const digits = withUrn ? /\d{6,}/.exec(withUrn.getAttribute('data-entity-urn') || '') : null;
      if (digits) context = digits[0];
    }
    if (text || href) out.push({href: String(href), text: String(text), contextJobId: String(context)});
  }
  return out;
})JS";

std::vector<engine::LinkRecord> page_links(const cdp::Page& tab) {
  std::vector<engine::LinkRecord> links;
  auto read = tab.evaluate(kReadLinks);
  if (!read || !read->is_array()) return links;
  for (const auto& item : *read) {
    if (!item.is_object()) continue;
    links.push_back(
        {json::string_or_empty(item, "href"), json::string_or_empty(item, "text"),
         json::string_or_empty(item, "contextJobId")}
    );
  }
  return links;
}

std::string body_text(const cdp::Page& tab, Millis limit) { return tab.locator("body").inner_text(limit).value_or(""); }

void add_unique(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

std::vector<engine::InspectedField> inspected(const json::Value& scanned) {
  std::vector<engine::InspectedField> fields;
  if (!scanned.is_array()) return fields;
  for (const auto& field : scanned) fields.push_back(engine::InspectedField::from_json(field));
  return fields;
}

Result<int> button_count(const cdp::Locator& dialog, std::vector<std::string> names, bool exact) {
  return dialog.get_by_role({.role = "button", .names = std::move(names), .exact = exact}).count();
}

bool one_button(const cdp::Locator& dialog, std::vector<std::string> names, bool exact) {
  auto count = button_count(dialog, std::move(names), exact);
  return count && *count == 1;
}

cdp::Locator last_dialog(const cdp::Page& tab) { return tab.locator("[role='dialog']").last(); }

// ---- inspection -------------------------------------------------------------

struct Inspection {
  std::string canonical;
  std::string job_id;
  engine::LinkedInApplication application;
  std::optional<engine::ApplicationPlan> plan;
  std::vector<std::string> reasons;
  std::size_t inspected_fields = 0;
  std::string execution_url;
  std::string execution_provider = "linkedin";
  bool final_action_visible = false;
  std::string continuation;
};

void add_plan_reasons(Inspection& inspection) {
  if (!inspection.plan || inspection.plan->ready()) return;
  for (const auto& field : inspection.plan->unknown_required_fields) add_unique(inspection.reasons, field);
  for (const auto& reason : inspection.plan->human_reasons) add_unique(inspection.reasons, reason);
}

Status inspect_easy_apply(
    const cdp::Page& tab, Inspection& inspection, std::string_view target_id, const json::Value& profile
) {
  TRY(tab.locator("a[href*='openSDUIApplyFlow=true']").first().click(Millis{5'000}));
  tab.wait_for_timeout(Millis{1'000});
  const cdp::Locator dialog = last_dialog(tab);
  TRY(dialog.wait_for(cdp::ElementState::visible, Millis{8'000}));
  const auto fields = inspected(TRY(form_fields(dialog)));
  inspection.inspected_fields = fields.size();
  inspection.plan = engine::plan_hosted_form(target_id, inspection.canonical, "linkedin", fields, profile);
  inspection.final_action_visible = one_button(dialog, {"submit application"}, false);
  for (const char* name : {"Review", "Next", "Continue"}) {
    if (one_button(dialog, {name}, true)) {
      inspection.continuation = text::ascii_lower(name);
      break;
    }
  }
  add_plan_reasons(inspection);
  return {};
}

Status inspect_employer_form(
    const cdp::Page& tab, Inspection& inspection, std::string_view target_id, const json::Value& profile
) {
  const std::string& url = inspection.application.apply_url;
  TRY(tab.go_to(url, cdp::WaitUntil::commit, kProfileLoadLimit));
  tab.wait_for_timeout(Millis{1'000});
  auto surface = application_surface_with_fallback(tab, url);
  if (!surface) {
    add_unique(inspection.reasons, kAtsNotExposed);
    return {};
  }
  const auto fields = inspected(surface->fields);
  inspection.inspected_fields = fields.size();
  inspection.plan = engine::plan_hosted_form(target_id, url, inspection.execution_provider, fields, profile);
  add_plan_reasons(inspection);
  return {};
}

InspectionAnswer inspection_answer(
    BrowserController& controller, const cdp::Page& tab, std::string_view target_id, const Inspection& inspection
) {
  engine::ApplicationPlan bare;
  bare.target_id = std::string(target_id);
  bare.provider = "linkedin";
  bare.authoritative_url = inspection.canonical;
  InspectionAnswer answer = InspectionAnswer::of(inspection.plan ? *inspection.plan : bare);
  answer.external_job_id = inspection.job_id;
  answer.application_mode = inspection.application.mode;
  answer.apply_url = inspection.application.apply_url;
  // The walk's reasons stand for the plan's, and readiness needs both.
  answer.human_reasons = inspection.reasons;
  answer.ready = inspection.plan.has_value() && inspection.plan->ready() && inspection.reasons.empty();
  answer.inspected_fields = static_cast<std::int64_t>(inspection.inspected_fields);
  answer.loaded_url = tab.url();
  answer.form_url = inspection.application.apply_url;
  answer.execution_url = inspection.execution_url.empty() ? inspection.canonical : inspection.execution_url;
  answer.execution_provider = inspection.execution_provider;
  answer.final_action_visible = inspection.final_action_visible;
  answer.continuation_action = inspection.continuation;
  answer.receipt_rule = std::string(kReceiptRule);
  answer.handoff = controller.mark(tab, target_id);
  return answer;
}

InspectionAnswer signed_out_inspection(
    BrowserController& controller, const cdp::Page& tab, std::string_view target_id, const std::string& canonical,
    const std::string& job_id
) {
  engine::ApplicationPlan bare;
  bare.target_id = std::string(target_id);
  bare.provider = "linkedin";
  bare.authoritative_url = canonical;
  bare.human_reasons = {std::string(kSignedOut)};
  InspectionAnswer answer = InspectionAnswer::of(bare);
  answer.external_job_id = job_id;
  answer.application_mode = "signed_out";
  answer.apply_url = "";
  answer.loaded_url = tab.url();
  answer.handoff = controller.mark(tab, target_id);
  return answer;
}

InspectionAnswer inspect(
    BrowserController& controller, const cdp::Page& tab, std::string_view target_id, std::string_view target_url,
    const json::Value& profile
) {
  Inspection inspection;
  inspection.canonical = engine::canonical_application_url(target_url);
  inspection.job_id = engine::linkedin_job_id(target_url);
  if (!provider_session_ready("linkedin", tab.url())) {
    return signed_out_inspection(controller, tab, target_id, inspection.canonical, inspection.job_id);
  }
  const auto links = page_links(tab);
  const bool closed = engine::linkedin_application_unavailable(body_text(tab, Millis{5'000}));
  inspection.application = closed ? engine::LinkedInApplication{"unavailable", ""}
                                  : engine::classify_linkedin_apply_links(links, inspection.job_id);
  if (inspection.application.mode == "linkedin_easy_apply") {
    if (!inspect_easy_apply(tab, inspection, target_id, profile)) add_unique(inspection.reasons, kModalUnstable);
  } else if (inspection.application.mode == "external_ats") {
    inspection.execution_url = inspection.application.apply_url;
    inspection.execution_provider = engine::detect_provider(inspection.execution_url);
    if (!inspect_employer_form(tab, inspection, target_id, profile)) add_unique(inspection.reasons, kAtsNotInspected);
  } else {
    add_unique(inspection.reasons, closed ? kClosed : kNoAction);
  }
  return inspection_answer(controller, tab, target_id, inspection);
}

// ---- execution --------------------------------------------------------------

struct Walk {
  std::size_t inspected = 0;
  std::vector<std::string> mapped;
  std::vector<std::string> unknown_required;
};

ExecutionAnswer execution_answer(const engine::ExecutionResult& result, const Walk& walk) {
  ExecutionAnswer answer = ExecutionAnswer::of(result);
  answer.set_counts(walk.inspected, walk.mapped, walk.unknown_required);
  return answer;
}

engine::ExecutionResult unavailable(std::string_view reason) {
  return {std::string(engine::kUnavailable), std::nullopt, {std::string(reason)}};
}

engine::ExecutionResult needs_human(std::string_view reason) {
  return engine::ExecutionResult::needs_human({std::string(reason)});
}

// What a person would read as the step: the dialog's words and each
// control's name, label and whether it holds a value.
std::string step_signature(const cdp::Locator& dialog, const std::vector<engine::InspectedField>& fields) {
  const std::string words =
      text::fold_case(text::trim_copy(text::collapse_white_space(dialog.inner_text(Millis{2'000}).value_or(""))));
  std::string signature(text::take_code_points(words, 800));
  signature += "||";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) signature += "|";
    signature += fields[i].name + ":" + fields[i].label + ":" + (fields[i].value_present ? "1" : "0");
  }
  return signature;
}

void uncheck_follow_boxes(const cdp::Locator& dialog) {
  const cdp::Locator checked = dialog.locator("label:has-text('Follow ') input[type='checkbox']:checked");
  const int count = checked.count().value_or(0);
  for (int i = 0; i < count; ++i) (void)checked.first().uncheck(Millis{3'000});
}

engine::ExecutionResult submit_and_confirm(
    const cdp::Page& tab, const cdp::Locator& submit, const engine::ApplicationPlan& plan
) {
  const std::string url_before = tab.url();
  const std::string text_before = engine::folded_clean_text(body_text(tab, Millis{3'000}));
  if (!submit.click(Millis{10'000})) return needs_human(kNotConfirmed);
  for (int round = 0; round < kConfirmationRounds; ++round) {
    tab.wait_for_timeout(Millis{500});
    if (auto receipt = engine::receipt_from_page(tab.main_frame(), plan, url_before, text_before)) return *receipt;
    if (engine::has_active_human_challenge(tab.main_frame())) return needs_human(engine::kHumanVerification);
  }
  return needs_human(kNotConfirmed);
}

engine::ExecutionResult easy_apply(
    const cdp::Page& tab, std::string_view target_id, const json::Value& profile, const std::string& canonical,
    Walk& walk
) {
  const std::string job_id = engine::linkedin_job_id(canonical);
  cdp::Locator action = tab.locator("a[href*=\"/jobs/view/" + job_id + "/apply/\"][href*=\"openSDUIApplyFlow=true\"]");
  if (action.count().value_or(0) != 1) {
    action = tab.get_by_role({.role = "link", .names = {"easy apply", "easy apply to this job"}, .exact = false});
    if (action.count().value_or(0) != 1) return unavailable(kAmbiguousAction);
  }
  if (!action.click(Millis{8'000})) return unavailable(kAmbiguousAction);
  tab.wait_for_timeout(Millis{750});

  std::vector<std::string> seen;
  for (int step = 0; step < kMaxSteps; ++step) {
    if (engine::has_active_human_challenge(tab.main_frame())) return needs_human(engine::kHumanVerification);
    const cdp::Locator dialog = last_dialog(tab);
    if (!dialog.wait_for(cdp::ElementState::visible, Millis{8'000})) {
      engine::ApplicationPlan nothing;
      nothing.target_id = std::string(target_id);
      nothing.provider = "linkedin";
      nothing.authoritative_url = canonical;
      if (auto receipt = engine::receipt_from_page(tab.main_frame(), nothing, canonical)) return *receipt;
      return needs_human(kDialogClosed);
    }
    const auto fields = inspected(form_fields(dialog).value_or(json::Value::array()));
    walk.inspected += fields.size();
    const auto plan = engine::plan_hosted_form(target_id, canonical, "linkedin", fields, profile);
    for (const auto& field : plan.fields) add_unique(walk.mapped, field.name);
    if (!plan.ready()) {
      std::vector<std::string> reasons = plan.unknown_required_fields;
      reasons.insert(reasons.end(), plan.human_reasons.begin(), plan.human_reasons.end());
      walk.unknown_required = plan.unknown_required_fields;
      return engine::ExecutionResult::needs_human(std::move(reasons));
    }
    const engine::HostedAtsExecutor executor(tab.main_frame());
    auto prepared = executor.prepare(plan, false);
    if (prepared.state != engine::kAwaitingExecution) return prepared;
    uncheck_follow_boxes(dialog);

    const cdp::Locator submit = dialog.get_by_role({.role = "button", .names = {"submit application"}, .exact = false});
    if (submit.count().value_or(0) == 1) return submit_and_confirm(tab, submit, plan);
    const cdp::Locator next =
        dialog.get_by_role({.role = "button", .names = {"next", "review", "continue"}, .exact = false});
    if (next.count().value_or(0) != 1) return needs_human(kNoContinuation);
    std::string signature = step_signature(dialog, fields);
    if (std::find(seen.begin(), seen.end(), signature) != seen.end()) return needs_human(kStuck);
    seen.push_back(std::move(signature));
    if (!next.click(Millis{8'000})) return needs_human(kNoContinuation);
    tab.wait_for_timeout(Millis{650});
  }
  return needs_human(kTooManySteps);
}

LinkedInOutcome execute(
    BrowserController& controller, const cdp::Page& tab, std::string_view target_id, std::string_view target_url,
    const json::Value& profile
) {
  const std::string canonical = engine::canonical_application_url(target_url);
  Walk walk;
  auto kept = [&](const engine::ExecutionResult& result) {
    ExecutionAnswer answer = execution_answer(result, walk);
    answer.handoff = controller.mark(tab, target_id);
    return LinkedInOutcome{std::nullopt, std::move(answer), {}};
  };
  if (!provider_session_ready("linkedin", tab.url())) return kept(needs_human(kSignedOut));
  if (engine::linkedin_application_unavailable(body_text(tab, Millis{5'000}))) {
    return LinkedInOutcome{std::nullopt, execution_answer(unavailable(kClosed), walk), {}};
  }
  const auto application = engine::classify_linkedin_apply_links(page_links(tab), engine::linkedin_job_id(canonical));
  if (application.mode == "linkedin_easy_apply") {
    auto result = easy_apply(tab, target_id, profile, canonical, walk);
    if (result.state == engine::kUnavailable || result.state == engine::kReceiptVerified) {
      return LinkedInOutcome{std::nullopt, execution_answer(result, walk), {}};
    }
    return kept(result);
  }
  if (application.mode == "external_ats") return LinkedInOutcome{std::nullopt, std::nullopt, application.apply_url};
  return LinkedInOutcome{std::nullopt, execution_answer(unavailable(kNoAction), walk), {}};
}

}  // namespace

Result<LinkedInOutcome> run_linkedin_step(
    BrowserController& controller, LinkedInStep step, const cdp::Page& tab, std::string_view target_id,
    std::string_view target_url, const json::Value& profile
) {
  if (step == LinkedInStep::inspect) {
    return LinkedInOutcome{inspect(controller, tab, target_id, target_url, profile), std::nullopt, {}};
  }
  return execute(controller, tab, target_id, target_url, profile);
}

}  // namespace tovrin::control
