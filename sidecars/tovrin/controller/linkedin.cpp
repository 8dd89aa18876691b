// The LinkedIn branch of inspect and execute. Inspection never presses the
// final control; execution walks the Easy Apply dialog one step at a time
// with a hard bound, and every doubt is left to a person in the kept tab.
#include "sidecars/tovrin/controller/linkedin.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/text.h"
#include "sidecars/tovrin/application_engine/executor.h"
#include "sidecars/tovrin/application_engine/links.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/profile.h"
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
constexpr std::string_view kResumeNotAttached = "the approved resume could not be attached";
constexpr std::string_view kFollowStaysTicked = "the Follow box could not be unticked; untick it before submitting";
constexpr std::string_view kCompanySite = "LinkedIn job applies on the company's site, which could not be opened";
constexpr std::string_view kStepsUnseen =
    "LinkedIn Easy Apply steps after the first are not inspected before the application runs";

constexpr int kMaxSteps = 12;
constexpr int kConfirmationRounds = 24;
constexpr Millis kProfileLoadLimit{30'000};
constexpr Millis kBoxLimit{3'000};
constexpr Millis kChoicePause{250};
constexpr Millis kNoticeLimit{8'000};
constexpr Millis kNewTabLimit{10'000};
constexpr Millis kNewTabPoll{250};

// The dialog's buttons, each with the step it takes: "submit", "next",
// "review", "continue" or "". LinkedIn names its step buttons for assistive
// technology ("Continue to next step", "Review your application") while
// showing "Next" and "Review", so either name counts.
constexpr std::string_view kButtonSelector = "button, [role='button']";
constexpr std::string_view kStepButtons = R"JS((dialog) => {
  const said = (text) => String(text || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const shown = (el) => {
    const box = el.getBoundingClientRect();
    return (box.width > 0 || box.height > 0) && getComputedStyle(el).visibility !== 'hidden' &&
        !el.closest('[aria-hidden="true"]');
  };
  return Array.from(dialog.querySelectorAll("button, [role='button']")).map((el) => {
    if (!shown(el)) return '';
    const names = [said(el.getAttribute('aria-label')), said(el.innerText)];
    for (const name of names) {
      if (name === 'submit application') return 'submit';
      if (['next', 'review', 'continue'].includes(name)) return name;
    }
    for (const name of names) {
      if (name.startsWith('continue to next step')) return 'next';
      if (name.startsWith('review your application')) return 'review';
    }
    return '';
  });
})JS";

// The dialog's boxes and, for each, whether it is a "Follow <company>" box
// and ticked, and the selector of a separate label that ticks it.
constexpr std::string_view kBoxSelector = "input[type='checkbox'], [role='checkbox']";
constexpr std::string_view kFollowBoxes = R"JS((dialog) => {
  const said = (node) => String(node ? node.textContent || '' : '').replace(/\s+/g, ' ').trim();
  return Array.from(dialog.querySelectorAll("input[type='checkbox'], [role='checkbox']")).map((el) => {
    const input = el.tagName === 'INPUT';
    const texts = [el.getAttribute('aria-label') || ''];
    if (input && el.labels) for (const label of el.labels) texts.push(said(label));
    if (el.closest('label')) texts.push(said(el.closest('label')));
    for (const id of (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean))
      texts.push(said(document.getElementById(id)));
    if (!input) texts.push(said(el));
    const holder = el.parentElement;
    if (holder && holder.querySelectorAll("input[type='checkbox'], [role='checkbox']").length === 1)
      texts.push(said(holder));
    const follow = el.id === 'follow-company-checkbox' || texts.some((text) => /^follow\s/i.test(text.trim()));
    const checked = input ? el.checked : el.getAttribute('aria-checked') === 'true';
    const label = input && el.id && el.labels && el.labels.length && !el.closest('label')
        ? 'label[for=' + JSON.stringify(el.id) + ']' : '';
    return {follow, checked, label};
  });
})JS";

// The dialog's choices that name a document: LinkedIn's resume cards, each
// with the file names it shows and whether it is the chosen one.
constexpr std::string_view kChoiceSelector = "[role='radio'], input[type='radio']";
constexpr std::string_view kResumeCards = R"JS((dialog) => {
  const DOCUMENT = /\.(pdf|docx?|rtf|odt|txt)$/i;
  return Array.from(dialog.querySelectorAll("[role='radio'], input[type='radio']")).map((el) => {
    const input = el.tagName === 'INPUT';
    const holder = input ? ((el.labels && el.labels[0]) || el.parentElement) : el;
    const lines = String(holder ? holder.innerText || holder.textContent || '' : '').split('\n');
    const names = lines.map((line) => line.trim()).filter((line) => DOCUMENT.test(line));
    return {names, checked: input ? el.checked : el.getAttribute('aria-checked') === 'true'};
  });
})JS";

// The job page's button that applies on the employer's site: it has no
// address of its own ("Apply on company website", or "Apply" named so).
constexpr std::string_view kCompanySiteButton = R"JS((jobId) => {
  const said = (text) => String(text || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const found = [];
  for (const el of document.querySelectorAll("button, [role='button'], [role='link']:not([href])")) {
    if (el.closest("[role='dialog']")) continue;
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 || box.height > 0)) continue;
    const names = [said(el.innerText), said(el.getAttribute('aria-label'))];
    if (!names.some((name) => /^apply\b.*\bon (the )?company('s)? (web)?site$/.test(name))) continue;
    const context = el.closest('[data-job-id]');
    if (jobId && context && context.getAttribute('data-job-id') !== jobId) continue;
    found.push(el);
  }
  if (found.length !== 1) return -1;
  return Array.from(document.querySelectorAll("button, [role='button'], [role='link']:not([href])")).indexOf(found[0]);
})JS";
constexpr std::string_view kCompanySiteSelector = "button, [role='button'], [role='link']:not([href])";

// The safety notice's "Continue applying": its address when it is a link.
constexpr std::string_view kContinueApplying = R"JS((dialog) => {
  const said = (text) => String(text || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const all = Array.from(dialog.querySelectorAll("a, button, [role='button'], [role='link']"));
  const index = all.findIndex((el) => said(el.innerText) === 'continue applying' ||
      said(el.getAttribute('aria-label')) === 'continue applying');
  if (index < 0) return null;
  const el = all[index];
  return {index, href: el.tagName === 'A' && el.href ? String(el.href) : ''};
})JS";
constexpr std::string_view kContinueSelector = "a, button, [role='button'], [role='link']";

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

// LinkedIn's resume cards lie outside what planning answers: the approved
// file is chosen among them by name.
bool names_a_document(std::string_view label) {
  const std::string folded = text::fold_case(label);
  for (std::string_view ending : {".pdf", ".doc", ".docx", ".rtf", ".odt", ".txt"}) {
    for (std::size_t at = folded.find(ending); at != std::string::npos; at = folded.find(ending, at + 1)) {
      const std::size_t end = at + ending.size();
      if (end == folded.size() || folded[end] == ' ') return true;
    }
  }
  return false;
}

std::vector<engine::InspectedField> inspected(const json::Value& scanned) {
  std::vector<engine::InspectedField> fields;
  if (!scanned.is_array()) return fields;
  for (const auto& field : scanned) fields.push_back(engine::InspectedField::from_json(field));
  return fields;
}

// A dialog step's fields, its resume cards left out (they are chosen by
// the approved file's name, never planned).
std::vector<engine::InspectedField> step_fields(const cdp::Locator& dialog) {
  auto fields = inspected(form_fields(dialog).value_or(json::Value::array()));
  std::erase_if(fields, [](const engine::InspectedField& field) {
    return text::fold_case(field.kind) == "radio" && names_a_document(field.option_label);
  });
  return fields;
}

cdp::Locator last_dialog(const cdp::Page& tab) { return tab.locator("[role='dialog']").last(); }

// The step each of the dialog's buttons takes (kStepButtons), in order.
std::vector<std::string> step_buttons(const cdp::Locator& dialog) {
  std::vector<std::string> kinds;
  auto read = dialog.evaluate(kStepButtons);
  if (!read || !read->is_array()) return kinds;
  for (const auto& kind : *read) kinds.push_back(kind.is_string() ? kind.get<std::string>() : std::string());
  return kinds;
}

// The one button taking one of `steps`; -1 when none or several do.
int only_button(const std::vector<std::string>& kinds, std::initializer_list<std::string_view> steps) {
  int found = -1;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (std::find(steps.begin(), steps.end(), kinds[i]) == steps.end()) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

cdp::Locator dialog_button(const cdp::Locator& dialog, int index) {
  return dialog.locator(std::string(kButtonSelector)).nth(index);
}

// Follows the job page's "Apply on company website" button through
// LinkedIn's safety notice to the employer's address: the notice's
// "Continue applying" link, or the tab or page its button opens. Empty when
// no such button shows or the address is not reached.
std::string company_site_address(BrowserController& controller, const cdp::Page& tab, std::string_view job_id) {
  auto index = tab.evaluate(kCompanySiteButton, json::Value(std::string(job_id)));
  if (!index || !index->is_number_integer() || index->get<int>() < 0) return {};
  const std::string page_before = tab.url();
  std::set<std::string> tabs_before;
  for (const auto& page : controller.controllable_pages().value_or(std::vector<cdp::Page>{}))
    tabs_before.insert(page.target_id());
  if (!tab.locator(std::string(kCompanySiteSelector)).nth(index->get<int>()).click(Millis{5'000})) return {};

  // The notice, or the employer's page straight away.
  const cdp::Locator notice =
      tab.locator("[role='dialog']:has-text('continue applying'), [role='alertdialog']:has-text('continue applying')")
          .last();
  std::string address;
  if (notice.wait_for(cdp::ElementState::visible, kNoticeLimit)) {
    auto found = notice.evaluate(kContinueApplying);
    if (!found || !found->is_object()) return {};
    address = engine::resolve_linkedin_external_apply_url(json::string_or_empty(*found, "href"));
    if (!address.empty()) return address;
    if (!notice.locator(std::string(kContinueSelector)).nth(found->value("index", 0)).click(Millis{5'000})) return {};
  }
  // A new tab or this one leaves LinkedIn for the employer's page.
  for (Millis waited{0}; waited < kNewTabLimit; waited += kNewTabPoll) {
    for (auto& page : controller.controllable_pages().value_or(std::vector<cdp::Page>{})) {
      if (tabs_before.contains(page.target_id())) continue;
      const std::string url = engine::resolve_linkedin_external_apply_url(page.url());
      if (url.empty() || engine::detect_provider(url) == "linkedin") continue;
      (void)page.close();
      return url;
    }
    if (tab.url() != page_before) {
      const std::string url = engine::resolve_linkedin_external_apply_url(tab.url());
      if (!url.empty() && engine::detect_provider(url) != "linkedin") return url;
    }
    tab.wait_for_timeout(kNewTabPoll);
  }
  return {};
}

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
  std::vector<std::string> unseen;  // what inspection could not look at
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
  TRY(form_fields(dialog));
  const auto fields = step_fields(dialog);
  inspection.inspected_fields = fields.size();
  inspection.plan = engine::plan_hosted_form(target_id, inspection.canonical, "linkedin", fields, profile);
  const auto kinds = step_buttons(dialog);
  inspection.final_action_visible = only_button(kinds, {"submit"}) >= 0;
  for (std::string_view step : {"review", "next", "continue"}) {
    if (only_button(kinds, {step}) >= 0) {
      inspection.continuation = std::string(step);
      break;
    }
  }
  add_plan_reasons(inspection);
  // What follows the first step is seen only when the application runs.
  if (!inspection.final_action_visible && !inspection.continuation.empty()) add_unique(inspection.unseen, kStepsUnseen);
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
  if (!inspection.unseen.empty()) answer.steps_not_inspected = inspection.unseen;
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
  bool company_site = false;
  if (!closed && inspection.application.mode == "unavailable" &&
      tab.evaluate(kCompanySiteButton, json::Value(inspection.job_id)).value_or(json::Value(-1)) != json::Value(-1)) {
    company_site = true;
    inspection.application =
        engine::LinkedInApplication{"external_ats", company_site_address(controller, tab, inspection.job_id)};
  }
  if (inspection.application.mode == "linkedin_easy_apply") {
    if (!inspect_easy_apply(tab, inspection, target_id, profile)) add_unique(inspection.reasons, kModalUnstable);
  } else if (company_site && inspection.application.apply_url.empty()) {
    add_unique(inspection.reasons, kCompanySite);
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
  std::vector<std::string> filled;
  bool walked = false;  // the dialog was opened: the answer says what was filled
};

ExecutionAnswer execution_answer(const engine::ExecutionResult& result, const Walk& walk) {
  ExecutionAnswer answer = ExecutionAnswer::of(result);
  answer.set_counts(walk.inspected, walk.mapped, walk.unknown_required);
  if (walk.walked) answer.filled_fields = walk.filled;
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

// Unticks every "Follow <company>" box of the dialog, by the box itself and
// else by its separate label; true when none is left ticked.
bool untick_follow_boxes(const cdp::Page& tab, const cdp::Locator& dialog) {
  const cdp::Locator boxes = dialog.locator(std::string(kBoxSelector));
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto read = dialog.evaluate(kFollowBoxes);
    if (!read || !read->is_array()) return false;
    bool ticked = false;
    for (std::size_t i = 0; i < read->size(); ++i) {
      const auto& box = (*read)[i];
      if (!box.value("follow", false) || !box.value("checked", false)) continue;
      ticked = true;
      const std::string label = json::string_or_empty(box, "label");
      if (attempt == 0) {
        (void)boxes.nth(static_cast<int>(i)).uncheck(kBoxLimit);
      } else if (attempt == 1 && !label.empty()) {
        (void)dialog.locator(label).first().click(kBoxLimit);
      } else {
        (void)boxes.nth(static_cast<int>(i)).click(kBoxLimit);
      }
    }
    if (!ticked) return true;
    tab.wait_for_timeout(kChoicePause);
  }
  auto read = dialog.evaluate(kFollowBoxes);
  if (!read || !read->is_array()) return false;
  return std::none_of(read->begin(), read->end(), [](const json::Value& box) {
    return box.value("follow", false) && box.value("checked", false);
  });
}

struct ResumeCard {
  std::vector<std::string> names;
  bool checked = false;
};

// The dialog's choices, each with the documents it names (none for a
// choice that is not a resume card).
std::vector<ResumeCard> resume_cards(const cdp::Locator& dialog) {
  std::vector<ResumeCard> cards;
  auto read = dialog.evaluate(kResumeCards);
  if (!read || !read->is_array()) return cards;
  for (const auto& entry : *read) {
    ResumeCard card;
    if (entry.contains("names") && entry["names"].is_array()) {
      for (const auto& name : entry["names"])
        if (name.is_string()) card.names.push_back(name.get<std::string>());
    }
    card.checked = entry.value("checked", false);
    cards.push_back(std::move(card));
  }
  return cards;
}

bool names_file(const ResumeCard& card, std::string_view file_name) {
  const std::string wanted = text::fold_case(file_name);
  return std::any_of(card.names.begin(), card.names.end(), [&](const std::string& name) {
    return text::fold_case(text::trim(name)) == wanted;
  });
}

// The file name of the approved resume, empty when the profile has none.
std::string approved_resume_name(const json::Value& profile) {
  const auto values = engine::profile_values(profile);
  auto path = values.find("resume_path");
  if (path == values.end() || text::trim(path->second).empty()) return {};
  return engine::expand_home(text::trim(path->second)).filename().string();
}

bool asks_for_resume(const std::vector<engine::InspectedField>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const engine::InspectedField& field) {
    if (text::fold_case(field.kind) != "file") return false;
    const std::string words = engine::underscore_words(field.name + " " + field.label + " " + field.group_label);
    return engine::has_underscore_words(words, "resume") || engine::has_underscore_words(words, "cv");
  });
}

// Whether the step goes on with the approved resume and nothing else: the
// card LinkedIn holds selected is the approved file's (chosen here when it
// was not), or the approved file went into the step's own upload.
bool approved_resume_attached(
    const cdp::Page& tab, const cdp::Locator& dialog, std::string_view approved, bool uploaded
) {
  const auto cards = resume_cards(dialog);
  std::vector<int> documents;
  for (std::size_t i = 0; i < cards.size(); ++i)
    if (!cards[i].names.empty()) documents.push_back(static_cast<int>(i));
  if (documents.empty()) return uploaded;
  if (approved.empty()) return false;
  for (int i : documents)
    if (cards[i].checked && names_file(cards[i], approved)) return true;
  for (int i : documents) {
    if (!names_file(cards[i], approved)) continue;
    if (!dialog.locator(std::string(kChoiceSelector)).nth(i).check(kBoxLimit)) return false;
    tab.wait_for_timeout(kChoicePause);
    const auto after = resume_cards(dialog);
    return i < static_cast<int>(after.size()) && after[i].checked;
  }
  return false;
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
  walk.walked = true;
  const std::string approved = approved_resume_name(profile);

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
    const auto fields = step_fields(dialog);
    walk.inspected += fields.size();
    const auto plan = engine::plan_hosted_form(target_id, canonical, "linkedin", fields, profile);
    for (const auto& field : plan.fields) add_unique(walk.mapped, field.name);

    // Every field the profile answers is filled, even on a step a person
    // must finish: they answer only what is named.
    std::vector<std::string> filled;
    const engine::HostedAtsExecutor executor(tab.main_frame());
    auto prepared = executor.prepare(plan, false, &filled);
    for (const auto& name : filled) add_unique(walk.filled, name);
    if (prepared.state != engine::kAwaitingExecution && prepared.state != engine::kNeedsHuman) return prepared;
    std::vector<std::string> reasons = prepared.human_reasons;
    const bool uploaded = std::any_of(plan.fields.begin(), plan.fields.end(), [&](const engine::FieldPlan& field) {
      return field.kind == "file" && std::find(filled.begin(), filled.end(), field.name) != filled.end();
    });
    const auto cards = resume_cards(dialog);
    const bool resume_asked = asks_for_resume(fields) || std::any_of(cards.begin(), cards.end(), [](const auto& card) {
                                return !card.names.empty();
                              });
    if (resume_asked && !approved_resume_attached(tab, dialog, approved, uploaded))
      add_unique(reasons, kResumeNotAttached);
    const bool follow_cleared = untick_follow_boxes(tab, dialog);
    if (!reasons.empty()) {
      walk.unknown_required = plan.unknown_required_fields;
      return engine::ExecutionResult::needs_human(std::move(reasons));
    }

    const auto kinds = step_buttons(dialog);
    if (const int submit = only_button(kinds, {"submit"}); submit >= 0) {
      // Nothing goes out with the company followed on the person's behalf.
      if (!follow_cleared) return needs_human(kFollowStaysTicked);
      return submit_and_confirm(tab, dialog_button(dialog, submit), plan);
    }
    const int next = only_button(kinds, {"next", "review", "continue"});
    if (next < 0) return needs_human(kNoContinuation);
    std::string signature = step_signature(dialog, fields);
    if (std::find(seen.begin(), seen.end(), signature) != seen.end()) return needs_human(kStuck);
    seen.push_back(std::move(signature));
    if (!dialog_button(dialog, next).click(Millis{8'000})) return needs_human(kNoContinuation);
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
  const std::string job_id = engine::linkedin_job_id(canonical);
  const auto application = engine::classify_linkedin_apply_links(page_links(tab), job_id);
  if (application.mode == "linkedin_easy_apply") {
    auto result = easy_apply(tab, target_id, profile, canonical, walk);
    if (result.state == engine::kUnavailable || result.state == engine::kReceiptVerified) {
      return LinkedInOutcome{std::nullopt, execution_answer(result, walk), {}};
    }
    return kept(result);
  }
  if (application.mode == "external_ats") return LinkedInOutcome{std::nullopt, std::nullopt, application.apply_url};
  if (tab.evaluate(kCompanySiteButton, json::Value(job_id)).value_or(json::Value(-1)) != json::Value(-1)) {
    const std::string address = company_site_address(controller, tab, job_id);
    if (address.empty()) return kept(needs_human(kCompanySite));
    return LinkedInOutcome{std::nullopt, std::nullopt, address};
  }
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
