#include "records/validation_commands.h"

#include "common/json/decode.h"
#include "records/candidate_profile.h"
#include "rules/profile_check.h"
#include "rules/receipt_json.h"
#include "rules/target_state.h"

namespace tovrin::records {

Result<std::string> validate_candidate_profile(const json::Value* args) {
  CandidateProfile profile = TRY(decode_profile_arg("validate_candidate_profile", args));
  TRY(rules::check_candidate_profile(profile));
  return rules::candidate_profile_to_json(profile);
}

Result<std::string> validate_application_receipt(const json::Value* args) {
  rules::ApplicationReceipt receipt =
      TRY(json::decode_arg<rules::ApplicationReceipt>(args, "validate_application_receipt", "receipt"));
  TRY(rules::check_application_receipt(receipt));
  return rules::application_receipt_to_json(receipt);
}

Result<std::string> validate_application_transition(const json::Value* args) {
  constexpr std::string_view command = "validate_application_transition";
  std::string from = TRY(json::decode_arg<std::string>(args, command, "from"));
  std::string to = TRY(json::decode_arg<std::string>(args, command, "to"));
  if (!rules::is_allowed_target_transition(from, to))
    return fail("Application transition " + from + " \u2192 " + to + " is not allowed");
  return std::string("null");
}

}  // namespace tovrin::records
