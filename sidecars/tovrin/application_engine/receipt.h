#pragma once
// Reading a form's page after its submit control was pressed: whether it
// confirms the application convincingly enough to make a receipt, and
// whether a person must first solve a challenge. A verified receipt is the
// only proof of a submitted application anywhere in the system, so every
// doubt makes none.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/cdp/page.h"
#include "common/json/decode.h"
#include "rules/receipt.h"
#include "sidecars/tovrin/application_engine/plan.h"

namespace tovrin::sidecar::application_engine {

inline constexpr std::string_view kAwaitingExecution = "awaiting_execution";
inline constexpr std::string_view kNeedsHuman = "needs_human";
inline constexpr std::string_view kReceiptVerified = "receipt_verified";
inline constexpr std::string_view kUnavailable = "unavailable";

struct ExecutionResult {
  std::string state;
  std::optional<rules::ApplicationReceipt> receipt;
  std::vector<std::string> human_reasons;

  static ExecutionResult needs_human(std::vector<std::string> reasons) {
    return {std::string(kNeedsHuman), std::nullopt, std::move(reasons)};
  }
  friend bool operator==(const ExecutionResult&, const ExecutionResult&) = default;
};

// {"state","receipt" (the seven members, or null),"humanReasons"}
const json::StructSpec<ExecutionResult>& json_struct(json::Tag<ExecutionResult>);

// Confirmation phrases, tried in this order (lower case).
inline constexpr std::array<std::string_view, 15> SUCCESS_PATTERNS = {
    "application submitted",
    "application successfully submitted",
    "application was successfully submitted",
    "application received",
    "application complete",
    "thanks for applying",
    "thanks for your interest",
    "thank you for applying",
    "thank you for your interest in a career",
    "pleased to receive your application",
    "we have received your application",
    "we've received your application",
    "your application has been submitted",
    // LinkedIn's dialog once its application went out.
    "application sent",
    "your application was sent to",
};

// The phrases that prove a submission on the page they are first seen on.
inline constexpr std::array<std::string_view, 12> STRONG_RECEIPT_PATTERNS = {
    "application submitted",
    "application successfully submitted",
    "application was successfully submitted",
    "application received",
    "application complete",
    "thanks for applying",
    "thank you for applying",
    "we have received your application",
    "we've received your application",
    "your application has been submitted",
    "application sent",
    "your application was sent to",
};

inline constexpr std::array<std::string_view, 4> VISIBLE_CHALLENGE_TEXT = {
    "verify you are human",
    "confirm you are human",
    "complete the security check",
    "complete the captcha",
};

inline constexpr std::string_view VISIBLE_CHALLENGE_SELECTOR =
    "iframe[src*='recaptcha'][src*='bframe']:visible, "
    "iframe[src*='hcaptcha'][title*='challenge' i]:visible, "
    "iframe[title*='challenge' i]:visible, "
    ".g-recaptcha:visible, "
    ".h-captcha:visible, "
    "[data-sitekey]:visible";

// The one control that submits a form. Greenhouse's classic form submits
// through "#submit_app", a button or an input of type "button".
inline constexpr std::string_view SUBMIT_SELECTOR =
    "form button:not([type]):visible, "
    "button[type='submit']:visible, "
    "input[type='submit']:visible, "
    "button.ashby-application-form-submit-button:visible, "
    "button#btn-submit:visible, "
    "button[data-qa='btn-submit']:visible, "
    "button#submit_app:visible, "
    "input#submit_app:visible";

// Where a form says what is wrong with it after a submit.
inline constexpr std::string_view kErrorMessageSelector =
    "[role='alert']:visible, "
    "[aria-invalid='true']:visible, "
    ".field-error:visible, "
    ".error-message:visible, "
    ".application--error:visible, "
    ".helper-text--error:visible";

// A board's own confirmation, drawn in place of the form on the same
// address in words the company chose (Ashby's success container): it
// proves the submission as a strong phrase does, and its receipt names the
// first confirmation phrase, which says what the board's container means.
inline constexpr std::string_view kBoardSuccessSelector = ".ashby-application-form-success-container:visible";
inline constexpr std::string_view kBoardSuccessPhrase = SUCCESS_PATTERNS[0];

// Human reasons and failures of the executor.
inline constexpr std::string_view kHumanVerification = "captcha or human verification";
inline constexpr std::string_view kRequiredFieldChanged = "required field changed: ";
inline constexpr std::string_view kManualInput = "field requires manual input: ";
inline constexpr std::string_view kApprovedFileMissing = "approved file missing: ";
inline constexpr std::string_view kSubmitAmbiguous = "authoritative submit control is ambiguous";
inline constexpr std::string_view kSubmitManual = "ATS submit control requires manual completion";
inline constexpr std::string_view kValidationAttention = "ATS validation requires attention: ";
inline constexpr std::string_view kOutcomeUnconfirmed =
    "Submission outcome is not yet confirmed; review the open ATS tab";
inline constexpr std::string_view kApprovalMismatch = "Final submission approval does not match this target";

// The surface's visible body text (2 s), else its HTML, else ""; cleaned and
// case-folded.
std::string page_text(const cdp::Frame& surface);

// Whether the surface shows a board's own confirmation.
bool shows_board_success(const cdp::Frame& surface);

// The first confirmation phrase `folded_text` contains, or "".
std::string_view success_phrase(std::string_view folded_text);

// A challenge text shown, or a challenge element rendered. A challenge
// script that shows nothing does not count.
bool has_active_human_challenge(const cdp::Frame& surface);

// The receipt of a page that confirms the plan's application: its phrase
// must be strong, or the URL must have changed from `url_before` (when
// given), or, with `text_before` (the page text just before the submit),
// the phrase must be new. Without a phrase, a board's own confirmation.
std::optional<ExecutionResult> receipt_from_page(
    const cdp::Frame& surface, const ApplicationPlan& plan, std::string_view url_before = {},
    const std::optional<std::string>& text_before = std::nullopt
);

// The receipt id: the first 32 hexadecimal digits of the SHA-256 of
// provider|target id|proof URL|phrase.
std::string receipt_id(
    std::string_view provider, std::string_view target_id, std::string_view proof_url, std::string_view phrase
);

// The current UTC time as "2026-12-14T10:11:12.123456+00:00".
std::string received_at_now();

}  // namespace tovrin::sidecar::application_engine
