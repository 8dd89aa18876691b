#pragma once
// Status codes as people read them: "401 Unauthorized". Failure messages that
// name a status use this form, so every caller words a status alike.

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::http {

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(int code);

// "{code} {reason}", or "{code} <unknown status code>" without a standard
// phrase ("599 <unknown status code>").
std::string status_text(int code);

}  // namespace tovrin::http
