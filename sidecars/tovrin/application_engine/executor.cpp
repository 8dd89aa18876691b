#include "sidecars/tovrin/application_engine/executor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sidecars/tovrin/cdp/locator.h"
#include "common/text.h"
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
// that option_matches, or, for a place, a suggestion naming the same first
// part ("Austin") and the same last part ("United States") or one inside
// the other. -1 for none: nothing else is guessed.
int pick_option(std::string_view value, const std::vector<std::string>& listed) {
  const std::string wanted = folded_clean_text(value);
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (folded_clean_text(listed[i]) == wanted) return static_cast<int>(i);
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (option_matches(value, listed[i])) return static_cast<int>(i);
  auto parts = [](std::string_view text) {
    std::vector<std::string> out;
    std::string folded = folded_clean_text(text);
    std::size_t start = 0;
    for (std::size_t at = folded.find(',');; at = folded.find(',', start)) {
      out.push_back(text::trim_copy(folded.substr(start, at == std::string::npos ? std::string::npos : at - start)));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    return out;
  };
  const auto want = parts(value);
  if (want.size() < 2) return -1;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto got = parts(listed[i]);
    if (got.size() < 2 || got.front() != want.front()) continue;
    if (got.back() == want.back() || wanted.find(got.back()) != std::string::npos) return static_cast<int>(i);
  }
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

// A combobox holds its value only once one of its listed options is
// chosen: a select-like box lists them when opened, a search box once the
// value is typed key by key (some boards search only on key presses).
Status choose_in_combobox(const cdp::Frame& surface, const cdp::Locator& element, const FieldPlan& field) {
  TRY(element.click(kStepLimit));
  surface.wait_for_timeout(kSettlePause);
  if (!click_listed(surface, field.value, 1)) {
    TRY(element.fill("", kStepLimit));
    TRY(element.type(field.value, kComboKeyDelay, typing_limit(field.value, kComboKeyDelay)));
    if (!click_listed(surface, field.value, kSuggestionRounds)) {
      (void)element.fill("", kStepLimit);  // a half-typed search is no answer
      return std::unexpected(std::string("no listed option answers the value"));
    }
  }
  surface.wait_for_timeout(kSettlePause);
  return {};
}

// Whether a combobox still shows a value (a search box that lost its
// choice empties itself once left).
bool holds_value(const cdp::Locator& element) {
  auto value = element.evaluate("(el) => String(el.value || '').trim() !== ''");
  return value && value->is_boolean() && value->get<bool>();
}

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

  // Every field that can be filled is; what cannot waits for the person,
  // named by its question.
  std::vector<std::string> handed_off;
  std::vector<const FieldPlan*> chosen;
  for (const FieldPlan* field : order) {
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
    if (field->kind == "combobox") chosen.push_back(field);
    if (filled) filled->push_back(field->name);
  }
  // A choice a box let go of once left is not filled.
  for (const FieldPlan* field : chosen) {
    auto element = surface_.locator(field->selector).first();
    if (holds_value(element)) continue;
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
    if (!success_phrase(page_text(surface_)).empty()) {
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
