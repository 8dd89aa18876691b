#pragma once
// The read-only uses of the user's signed-in accounts in the managed Chrome:
// a security code read from web mail, and the career rows of a mail search or
// of the LinkedIn job tracker. Nothing is sent, moved or deleted there (a code
// is read by opening one mail), and every tab opened here is closed before
// the operation returns, also after a failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "sidecars/tovrin/controller/answer.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/sync/normalize.h"

namespace tovrin::sidecar::sync {

// The code of the newest matching mail from `company`, read in the first
// signed-in mail account. The policy, the employer and the address are
// checked before any tab opens.
Result<std::string> application_verification_code(
    control::BrowserController& controller, std::string_view company, std::string_view primary_email,
    std::string_view policy
);

// Resumes the hand-off with the code read from mail, or typed by the user,
// put into a copy of the profile as `securityCode`; the answer says which
// (`applicationCodeRetrieved` or `applicationCodeProvided`) and never holds
// the code.
Result<control::ExecutionAnswer> resume_application_handoff_with_email_code(
    control::BrowserController& controller, std::string_view target_id, std::string_view target_url,
    std::string_view company, const json::Value& profile, std::string_view approved_target_id, std::string_view policy
);
Result<control::ExecutionAnswer> resume_application_handoff_with_code(
    control::BrowserController& controller, std::string_view target_id, std::string_view target_url,
    const json::Value& profile, std::string_view approved_target_id, std::string_view code
);

// The sync step's answer: the rows scanned and the items made of them.
struct SyncAnswer {
  std::string source;
  std::int64_t lookback_days = 0;
  std::int64_t scanned = 0;
  std::vector<NormalizedItem> items;
};
const json::StructSpec<SyncAnswer>& json_struct(json::Tag<SyncAnswer>);

// The ConnectorSyncPayload of `source` ("google" or "linkedin") over the last
// `days` (1 to records::kMaxSyncLookbackDays), its items tidied by the AI
// engine `engine_name`.
Result<SyncAnswer> sync(
    control::BrowserController& controller, std::string_view source, int days, std::string_view engine_name
);

}  // namespace tovrin::sidecar::sync
