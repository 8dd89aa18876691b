#include "desktop/commands/table.h"
#include "records/application_rules.h"
#include "records/validation_commands.h"

namespace tovrin::desktop {
namespace {

// A rule command decodes its own arguments and answers in one step; it runs
// on the main thread and stores nothing.
CommandRow rule_row(std::string name, std::string_view first_key, Result<std::string> (*rule)(const json::Value*)) {
  return sync_row(std::move(name), [first_key = std::string(first_key), rule](const CallArgs& args) -> Result<Body> {
    TRY(args.readable(first_key));
    const json::Value* raw = args.raw();
    return Body([rule, raw] { return rule(raw); });
  });
}

}  // namespace

std::vector<CommandRow> rule_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(rule_row("validate_candidate_profile", "profile", records::validate_candidate_profile));
  rows.push_back(rule_row("validate_application_target", "target", records::validate_application_target));
  rows.push_back(rule_row("validate_application_receipt", "receipt", records::validate_application_receipt));
  rows.push_back(rule_row("validate_application_transition", "from", records::validate_application_transition));
  return rows;
}

}  // namespace tovrin::desktop
