#include "sidecars/tovrin/application_engine/executor.h"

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
constexpr Millis kLocationSuggestPause = 1500ms;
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
  if (kind == "combobox") {
    TRY(element.fill("", kStepLimit));
    TRY(element.type(field.value, kComboKeyDelay, typing_limit(field.value, kComboKeyDelay)));
    const bool location = text::fold_case(field.name).find("location") != std::string::npos;
    surface.wait_for_timeout(location ? kLocationSuggestPause : kSuggestPause);
    auto option = surface.get_by_role({"option", {field.value}, true}).first();
    if (option.count().value_or(0) > 0) {
      TRY(option.click(kStepLimit));
    } else {
      TRY(element.press("ArrowDown", kStepLimit));
      TRY(element.press("Enter", kStepLimit));
    }
    surface.wait_for_timeout(kSettlePause);
    return {};
  }
  if (kind == "select-one" || kind == "select" || kind == "select-multiple")
    return element.select_option(field.value, kStepLimit);
  return element.fill(field.value, kStepLimit);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ExecutionResult HostedAtsExecutor::prepare(const ApplicationPlan& plan, bool navigate) const {
  if (!plan.ready()) return ExecutionResult::needs_human(plan_reasons(plan));
  if (navigate && !surface_.go_to(plan.authoritative_url, cdp::WaitUntil::domcontentloaded, kLoadLimit))
    return needs_human(kPageNotLoaded);
  if (has_active_human_challenge(surface_)) return needs_human(kHumanVerification);

  // Files first: a resume that moved stops the run before anything is typed.
  std::vector<const FieldPlan*> order;
  for (const auto& field : plan.fields)
    if (field.kind == "file") order.push_back(&field);
  for (const auto& field : plan.fields)
    if (field.kind != "file") order.push_back(&field);

  for (const FieldPlan* field : order) {
    auto matches = surface_.locator(field->selector);
    if (matches.count(kStepLimit).value_or(0) != 1) {
      if (field->required) return needs_human(kRequiredFieldChanged, field->name);
      continue;
    }
    if (field->kind == "file" && !is_existing_file(expand_home(field->value)))
      return needs_human(kApprovedFileMissing, field->name);
    if (!fill_field(surface_, matches.first(), *field)) return needs_human(kManualInput, field->name);
  }
  return {std::string(kAwaitingExecution), std::nullopt, {}};
}

Result<ExecutionResult> HostedAtsExecutor::submit(const ApplicationPlan& plan,
                                                  std::string_view approved_target_id) const {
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
    return needs_human(kValidationAttention, text::take_code_points(messages.front(), kValidationExcerptChars));
  }
  if (!confirmed) return needs_human(kOutcomeUnconfirmed);
  auto receipt = receipt_from_page(surface_, plan, url_before, text_before);
  if (!receipt) return needs_human(kOutcomeUnconfirmed);
  return *receipt;
}

}  // namespace tovrin::sidecar::application_engine
