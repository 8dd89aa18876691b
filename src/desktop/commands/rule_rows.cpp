#include "desktop/commands/rows.h"
#include "records/application_target.h"
#include "records/candidate_profile.h"
#include "records/decoders.h"
#include "records/writers.h"
#include "rules/profile_check.h"
#include "rules/receipt_json.h"
#include "rules/target_state.h"

namespace tovrin::desktop {

// The application rules that only compute: each answers with the checked
// value unchanged (or null) and stores nothing.
std::vector<CommandRow> rule_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("validate_candidate_profile", [](const CallArgs& args, Services&) -> Result<Body> {
    auto profile = TRY(args.get<rules::CandidateProfile>("profile"));
    return answer_body([profile = std::move(profile)]() -> Result<rules::CandidateProfile> {
      TRY(rules::check_candidate_profile(profile));
      return profile;
    });
  }));
  rows.push_back(sync_row("validate_application_target", [](const CallArgs& args, Services&) -> Result<Body> {
    auto target = TRY(args.get<records::ApplicationTarget>("target"));
    return answer_body([target = std::move(target)] { return records::check_application_target(target); });
  }));
  rows.push_back(sync_row("validate_application_receipt", [](const CallArgs& args, Services&) -> Result<Body> {
    auto receipt = TRY(args.get<rules::ApplicationReceipt>("receipt"));
    return answer_body([receipt = std::move(receipt)]() -> Result<rules::ApplicationReceipt> {
      TRY(rules::check_application_receipt(receipt));
      return receipt;
    });
  }));
  rows.push_back(sync_row("validate_application_transition", [](const CallArgs& args, Services&) -> Result<Body> {
    auto from = TRY(args.get<std::string>("from"));
    auto to = TRY(args.get<std::string>("to"));
    return answer_body([from, to] { return rules::check_target_transition(from, to); });
  }));
  return rows;
}

}  // namespace tovrin::desktop
