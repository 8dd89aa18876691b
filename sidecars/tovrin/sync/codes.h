#pragma once
// Security codes that applicant-tracking forms e-mail to the candidate. A code
// is held in memory only: it fills the form's field and is in no answer,
// message, log or file.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::sidecar::sync {

// The form of a code in an e-mail ("Your verification code is: A1B2C3",
// "Copy and paste this code into the security code field on your application
// ABC12345"), case-insensitive; group 1 is the code.
inline constexpr std::string_view APPLICATION_CODE_PATTERN =
    R"((?:(?:security|verification)\s+code(?:\s+is|\s+for\s+your\s+application\s+is)?)"
    R"(|copy\s+and\s+paste\s+this\s+code\s+into\s+the\s+(?:security|verification)\s+code\s+field)"
    R"((?:\s+on\s+your\s+application)?)\s*[:\-]?\s*([A-Za-z0-9]{6,10})\b)";

inline constexpr std::string_view kApprovedCodePolicy = "primary_gmail_approved";

// The code of the last code phrase in `text`.
std::optional<std::string> last_application_code(std::string_view text);

// Whether a text mentions a security or verification code (any white space
// between the words).
bool mentions_security_code(std::string_view text);

// The checks made before any tab opens: the policy, the employer (white space
// collapsed, 1 to 160 characters; returned) and the shape of the primary
// address.
Result<std::string> approved_code_search(
    std::string_view company, std::string_view primary_email, std::string_view policy
);

// A code the user typed, trimmed: 6 to 10 letters or digits.
Result<std::string> given_application_code(std::string_view code);

// The web-mail searches, as typed into the search box.
std::string code_mail_query(std::string_view company);
std::string sync_mail_query(int days);
// The search view of the first signed-in account for `query`.
std::string mail_search_url(std::string_view query);

}  // namespace tovrin::sidecar::sync
