#include "sidecars/tovrin/application_engine/executor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sidecars/tovrin/cdp/locator.h"
#include "common/text.h"
#include "sidecars/tovrin/application_engine/places.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

using namespace std::chrono_literals;
using cdp::Millis;

constexpr Millis kStepLimit = 5s;
constexpr Millis kSubmitClickLimit = 10s;
constexpr Millis kLoadLimit = 30s;
constexpr Millis kCodeBoxLimit = 2s;
constexpr Millis kUploadPause = 1500ms;
constexpr Millis kCodeKeyDelay = 25ms;
constexpr Millis kComboKeyDelay = 40ms;
constexpr Millis kSuggestPause = 750ms;
constexpr Millis kSettlePause = 250ms;
constexpr Millis kConfirmationRound = 500ms;
constexpr int kConfirmationRounds = 24;
constexpr Millis kRetryPause = 1500ms;
constexpr std::size_t kValidationExcerptChars = 240;

constexpr std::string_view kCodeBoxes = "input[id^='security-input'], input[name^='security-input']";
constexpr std::string_view kUploadedFileName = ".file-upload__filename";
constexpr std::string_view kPageNotLoaded = "Application page could not be loaded";

// Typing waits between keys: the step's limit is on top of the typing.
Millis typing_limit(std::string_view text, Millis delay) {
  return kStepLimit + delay * static_cast<long>(text::code_point_count(text));
}

std::vector<std::string> plan_reasons(const ApplicationPlan& plan) {
  std::vector<std::string> reasons = plan.unknown_required_fields;
  reasons.insert(reasons.end(), plan.human_reasons.begin(), plan.human_reasons.end());
  return reasons;
}

ExecutionResult needs_human(std::string_view prefix, std::string_view detail = {}) {
  return ExecutionResult::needs_human({std::string(prefix) + std::string(detail)});
}

bool contains_folded(std::string_view folded, std::string_view needle) {
  return folded.find(needle) != std::string_view::npos;
}

// A required-file message of the form's own validation: the upload it
// shows was not taken with the first submit.
bool asks_for_required_file(std::string_view message) {
  const std::string folded = text::fold_case(message);
  return contains_folded(folded, "required") && (contains_folded(folded, "resume") || contains_folded(folded, "cv") ||
                                                 contains_folded(folded, "cover letter"));
}

// The cleaned texts of the form's visible error messages; none when the
// query fails.
std::vector<std::string> validation_messages(const cdp::Frame& surface) {
  std::vector<std::string> messages;
  auto texts = surface.locator(std::string(kErrorMessageSelector)).all_inner_texts();
  if (!texts) return messages;
  for (const auto& text : *texts) {
    std::string cleaned = clean_text(text);
    if (!cleaned.empty()) messages.push_back(std::move(cleaned));
  }
  return messages;
}

// What a combobox lists: options by role, and the suggestion rows of
// boards that draw their own (Lever's location search).
constexpr std::string_view kListedOptions = "[role='option']:visible, .dropdown-location:visible";
constexpr int kSuggestionRounds = 8;

// The option of `listed` that answers `value`: an equal text, an option
// that option_matches, or, for a place, a suggestion naming the same city
// and region or country ("Austin, TX, USA" for "Austin, Texas, United
// States"). -1 for none: nothing else is guessed.
int pick_option(std::string_view value, const std::vector<std::string>& listed) {
  const std::string wanted = folded_clean_text(value);
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (folded_clean_text(listed[i]) == wanted) return static_cast<int>(i);
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (option_matches(value, listed[i])) return static_cast<int>(i);
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (same_place(value, listed[i])) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> listed_options(const cdp::Frame& surface) {
  std::vector<std::string> out;
  auto texts = surface.locator(std::string(kListedOptions)).all_inner_texts();
  if (!texts) return out;
  for (const auto& text : *texts) out.push_back(clean_text(text));
  return out;
}

// Waits a while for options to be listed and clicks the one that answers
// the value; false when none does.
bool click_listed(const cdp::Frame& surface, std::string_view value, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    const auto listed = listed_options(surface);
    const int index = pick_option(value, listed);
    if (index >= 0) return static_cast<bool>(surface.locator(std::string(kListedOptions)).nth(index).click(kStepLimit));
    surface.wait_for_timeout(kSuggestPause / 3);
  }
  return false;
}

// Types `search` key by key into the box and clicks the listed option that
// answers `value` once one is listed.
Result<bool> search_and_choose(
    const cdp::Frame& surface, const cdp::Locator& element, std::string_view search, std::string_view value
) {
  TRY(element.fill("", kStepLimit));
  TRY(element.type(search, kComboKeyDelay, typing_limit(search, kComboKeyDelay)));
  return click_listed(surface, value, kSuggestionRounds);
}

// A combobox holds its value only once one of its listed options is
// chosen: a select-like box lists them when opened, a search box once the
// value is typed key by key (some boards search only on key presses). A
// place that the whole text finds nothing for is searched by its city
// alone, then with its region, and only a suggestion naming the same place
// is chosen.
Status choose_in_combobox(const cdp::Frame& surface, const cdp::Locator& element, const FieldPlan& field) {
  TRY(element.click(kStepLimit));
  surface.wait_for_timeout(kSettlePause);
  bool chosen = click_listed(surface, field.value, 1);
  if (!chosen) chosen = TRY(search_and_choose(surface, element, field.value, field.value));
  for (const auto& search : chosen ? std::vector<std::string>{} : place_searches(field.value)) {
    chosen = TRY(search_and_choose(surface, element, search, field.value));
    if (chosen) break;
  }
  if (!chosen) {
    (void)element.fill("", kStepLimit);  // a half-typed search is no answer
    return std::unexpected(std::string("no listed option answers the value"));
  }
  surface.wait_for_timeout(kSettlePause);
  return {};
}

// Whether a filled control still holds what was planned for it: a yes/no
// question by its pressed button (Ashby's "No" leaves its checkbox
// unticked), a box or radio button by being checked, a select by a chosen
// option, a combobox by its choice, any other control by a text a person
// would see. A box that refused its text holds none.
const std::string& holds_planned_script() {
  static const std::string script = "(control, planned) => { const held = (" + std::string(kHeldChoice) + R"JS();
  if (planned.kind === 'yesno') {
    const buttons = Array.from((control.parentElement || control).querySelectorAll('button'));
    const wanted = planned.value.trim().toLowerCase();
    // Buttons that do not say which is pressed are taken at their click.
    return !buttons.some((b) => b.hasAttribute('aria-pressed')) || buttons.some((b) =>
        b.getAttribute('aria-pressed') === 'true' && b.textContent.trim().toLowerCase() === wanted);
  }
  if (control.type === 'checkbox' || control.type === 'radio') return control.checked;
  if (control.tagName === 'SELECT') return Array.from(control.selectedOptions).some((o) => o.value !== '' && o.index >= 0);
  if (planned.kind === 'combobox') return held(control);
  return String(control.value !== undefined ? control.value : control.textContent).trim() !== '';
})JS";
  return script;
}

bool holds_planned(const cdp::Locator& element, const FieldPlan& field) {
  auto held = element.evaluate(holds_planned_script(), json::Value{{"kind", field.kind}, {"value", field.value}});
  return held && held->is_boolean() && held->get<bool>();
}

// A form that reads an uploaded resume to fill itself in ("Autofill from
// resume") draws itself again a few seconds after any upload, and what was
// typed meanwhile is gone. The controls it shows before the upload are
// noted; the rest of the form is filled once they were replaced or changed
// and the page stopped changing, or once the wait ran out.
constexpr std::string_view kResumeAutofill = "autofill from resume";
constexpr Millis kRedrawLimit = 12s;
constexpr Millis kRedrawScriptLimit = 15s;

constexpr std::string_view kNoteForm = R"JS(() => {
  const controls = Array.from(document.querySelectorAll(
      "input:not([type='hidden']):not([type='file']), textarea, select"));
  const state = (c) => (c.type === 'checkbox' || c.type === 'radio' ? String(c.checked) : String(c.value));
  globalThis.tovrinFormBeforeUpload = {controls, states: controls.map(state), state};
  return controls.length;
})JS";

constexpr std::string_view kAwaitRedraw = R"JS((limit) => new Promise((done) => {
  const before = globalThis.tovrinFormBeforeUpload;
  const end = Date.now() + limit;
  let quietSince = Date.now();
  let redrawnAt = 0;
  const observer = new MutationObserver(() => { quietSince = Date.now(); });
  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  const redrawn = () => !before || before.controls.some((c, i) => !c.isConnected || before.state(c) !== before.states[i]);
  const check = () => {
    const now = Date.now();
    if (!redrawnAt && redrawn()) redrawnAt = now;
    if ((redrawnAt && now - quietSince >= 600) || now >= end) {
      observer.disconnect();
      done(!!redrawnAt);
      return;
    }
    setTimeout(check, 100);
  };
  check();
}))JS";

// The form's visible error messages, each with the question it sits under
// (empty when none is found): {"message", "question"} objects.
constexpr std::string_view kMessagesWithQuestions = R"JS((selector) => {
  const words = (node) => {
    if (!node) return '';
    const copy = node.cloneNode(true);
    for (const inner of copy.querySelectorAll('select, textarea, input, [role=listbox], .error-message, ' +
        '.field-error-msg, .helper-text--error, [role=alert]')) inner.remove();
    return copy.textContent.replace(/[*\u2731]/g, ' ').replace(/\s+/g, ' ').trim();
  };
  const out = [];
  for (const el of document.querySelectorAll(selector)) {
    if (!el.getClientRects().length) continue;
    const message = (el.innerText || '').replace(/\s+/g, ' ').trim();
    if (!message) continue;
    const holder = el.closest('fieldset, .application-question, .field, .input-wrapper, .select-shell, ' +
        '.file-upload, .ashby-application-form-field-entry');
    let question = '';
    if (holder) {
      const title = holder.matches('fieldset') ? holder.querySelector(':scope > legend') : holder.querySelector(
          '.ashby-application-form-question-title, .application-label .text, .application-label, label, .label');
      question = words(title);
    }
    out.push({message, question});
  }
  return out;
})JS";

// One planned field's action on its one element.
Status fill_field(const cdp::Frame& surface, const cdp::Locator& element, const FieldPlan& field) {
  const std::string& kind = field.kind;
  if (kind == "file") {
    TRY(element.set_input_files({expand_home(field.value)}, kStepLimit));
    surface.wait_for_timeout(kUploadPause);
    return {};
  }
  if (kind == "checkbox" || kind == "radio") return element.check(kStepLimit);
  if (kind == "yesno")
    return element.locator("xpath=..").get_by_role({"button", {field.value}, true}).click(kStepLimit);
  if (kind == "segmented_code") {
    auto boxes = surface.locator(std::string(kCodeBoxes));
    const int count = boxes.count().value_or(0);
    for (int i = 0; i < count; ++i) (void)boxes.nth(i).fill("", kCodeBoxLimit);  // a box that refuses keeps its text
    TRY(element.click(kStepLimit));
    TRY(surface.keyboard().type(field.value, kCodeKeyDelay, typing_limit(field.value, kCodeKeyDelay)));
    surface.wait_for_timeout(kSettlePause);
    return {};
  }
  if (kind == "combobox") return choose_in_combobox(surface, element, field);
  if (kind == "select-one" || kind == "select" || kind == "select-multiple")
    return element.select_option(field.value, kStepLimit);
  return element.fill(field.value, kStepLimit);
}

// One reason for each message the form shows, with its question in front
// when the message sits under one; the plain first message when the page
// cannot be read that way.
std::vector<std::string> validation_reasons(const cdp::Frame& surface, const std::vector<std::string>& messages) {
  std::string native(kErrorMessageSelector);
  for (std::size_t at = native.find(":visible"); at != std::string::npos; at = native.find(":visible"))
    native.erase(at, std::string_view(":visible").size());
  std::vector<std::string> reasons;
  auto found = surface.evaluate(kMessagesWithQuestions, json::Value(native));
  if (found && found->is_array()) {
    for (const auto& entry : *found) {
      if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_string()) continue;
      const std::string message = clean_text(entry["message"].get<std::string>());
      const std::string question = entry.contains("question") && entry["question"].is_string()
                                       ? clean_text(entry["question"].get<std::string>())
                                       : "";
      std::string reason(kValidationAttention);
      const std::string said = question.empty() ? message : question + ": " + message;
      reason += text::take_code_points(said, kValidationExcerptChars);
      if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
    }
  }
  if (reasons.empty())
    reasons.push_back(
        std::string(kValidationAttention) +
        std::string(text::take_code_points(messages.front(), kValidationExcerptChars))
    );
  return reasons;
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ExecutionResult HostedAtsExecutor::prepare(const ApplicationPlan& plan, bool navigate, std::vector<std::string>* filled)
    const {
  if (navigate && !surface_.go_to(plan.authoritative_url, cdp::WaitUntil::domcontentloaded, kLoadLimit))
    return needs_human(kPageNotLoaded);
  if (has_active_human_challenge(surface_)) return needs_human(kHumanVerification);

  // Files first: a resume that moved stops the run before anything is typed.
  // A resume the plan doubts is not attached at all.
  const bool resume_doubted = std::any_of(plan.human_reasons.begin(), plan.human_reasons.end(), [](const auto& r) {
    return r == kResumeUnreadable || r == kResumeChanged;
  });
  std::vector<const FieldPlan*> order;
  for (const auto& field : plan.fields)
    if (field.kind == "file" && !resume_doubted) order.push_back(&field);
  for (const auto& field : plan.fields)
    if (field.kind != "file") order.push_back(&field);

  // A form that fills itself from the resume is noted before the upload.
  const bool uploads = !order.empty() && order.front()->kind == "file";
  const bool redraws = uploads && page_text(surface_).find(kResumeAutofill) != std::string::npos;
  if (redraws) (void)surface_.evaluate(kNoteForm);
  bool attached = false;
  bool redrawn = false;

  // Every field that can be filled is; what cannot waits for the person,
  // named by its question.
  std::vector<std::string> handed_off;
  std::vector<const FieldPlan*> done;
  for (const FieldPlan* field : order) {
    if (attached && redraws && !redrawn && field->kind != "file") {
      (void)surface_.evaluate(kAwaitRedraw, json::Value(kRedrawLimit.count()), kRedrawScriptLimit);
      redrawn = true;
    }
    const std::string& question = field->question.empty() ? field->name : field->question;
    auto matches = surface_.locator(field->selector);
    if (matches.count(kStepLimit).value_or(0) != 1) {
      if (field->required) handed_off.push_back(std::string(kRequiredFieldChanged) + question);
      continue;
    }
    if (field->kind == "file" && !is_existing_file(expand_home(field->value)))
      return needs_human(kApprovedFileMissing, question);
    if (!fill_field(surface_, matches.first(), *field)) {
      handed_off.push_back(std::string(kManualInput) + question);
      continue;
    }
    attached = attached || field->kind == "file";
    if (field->kind != "file" && field->kind != "segmented_code") done.push_back(field);
    if (filled) filled->push_back(field->name);
  }
  // Every value is read back before anything is sent: a choice a box let go
  // of once left, a text a box refused or a value the form dropped when it
  // drew itself again is filled once more, and what still does not hold is
  // the person's, not filled.
  for (const FieldPlan* field : done) {
    auto element = surface_.locator(field->selector);
    if (element.count(kStepLimit).value_or(0) == 1 && holds_planned(element.first(), *field)) continue;
    if (element.count(kStepLimit).value_or(0) == 1 && fill_field(surface_, element.first(), *field) &&
        holds_planned(element.first(), *field))
      continue;
    const std::string& question = field->question.empty() ? field->name : field->question;
    handed_off.push_back(std::string(kManualInput) + question);
    if (filled) std::erase(*filled, field->name);
  }

  std::vector<std::string> reasons = plan.unknown_required_fields;
  for (auto& reason : handed_off)
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
  reasons.insert(reasons.end(), plan.human_reasons.begin(), plan.human_reasons.end());
  if (!reasons.empty()) return ExecutionResult::needs_human(std::move(reasons));
  return {std::string(kAwaitingExecution), std::nullopt, {}};
}

Result<ExecutionResult> HostedAtsExecutor::submit(const ApplicationPlan& plan, std::string_view approved_target_id)
    const {
  if (approved_target_id != plan.target_id) return fail(std::string(kApprovalMismatch));
  if (!plan.ready()) return ExecutionResult::needs_human(plan_reasons(plan));
  auto control = surface_.locator(std::string(SUBMIT_SELECTOR));
  if (control.count(kStepLimit).value_or(0) != 1) return needs_human(kSubmitAmbiguous);

  const std::string url_before = surface_.url();
  const std::string text_before = page_text(surface_);
  if (!control.click(kSubmitClickLimit)) return needs_human(kSubmitManual);

  bool retry_used = false;
  bool confirmed = false;
  for (int round = 0; round < kConfirmationRounds && !confirmed; ++round) {
    surface_.wait_for_timeout(kConfirmationRound);
    if (!success_phrase(page_text(surface_)).empty() || shows_board_success(surface_)) {
      confirmed = true;
      break;
    }
    if (has_active_human_challenge(surface_)) return needs_human(kHumanVerification);
    const std::vector<std::string> messages = validation_messages(surface_);
    if (messages.empty()) continue;
    const bool upload_hiccup = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return text::fold_case(m).find("uploadfile") != std::string::npos;
    });
    if (upload_hiccup && !retry_used) {
      retry_used = true;
      surface_.wait_for_timeout(kRetryPause);
      continue;
    }
    if (!retry_used && std::any_of(messages.begin(), messages.end(), asks_for_required_file) &&
        surface_.locator(std::string(kUploadedFileName)).count().value_or(0) > 0) {
      retry_used = true;
      surface_.wait_for_timeout(kRetryPause);
      if (!control.click(kSubmitClickLimit)) return needs_human(kSubmitManual);
      continue;
    }
    return ExecutionResult::needs_human(validation_reasons(surface_, messages));
  }
  if (!confirmed) return needs_human(kOutcomeUnconfirmed);
  auto receipt = receipt_from_page(surface_, plan, url_before, text_before);
  if (!receipt) return needs_human(kOutcomeUnconfirmed);
  return *receipt;
}

}  // namespace tovrin::sidecar::application_engine
