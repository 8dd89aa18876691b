#include "records/application_rules.h"

#include <utility>

#include "records/decoders.h"
#include "records/writers.h"
#include "rules/target_check.h"

namespace tovrin::records {

Result<ApplicationTarget> check_application_target(ApplicationTarget target) {
  TRY(rules::check_application_target(rules::TargetFacts{
      .company = target.company,
      .role = target.role,
      .authoritative_url = target.authoritative_url,
      .priority = target.priority,
      .tokens_used = target.tokens_used,
  }));
  return target;
}

Result<std::string> validate_application_target(const json::Value* args) {
  ApplicationTarget target = TRY(decode_target_arg("validate_application_target", args));
  target = TRY(check_application_target(std::move(target)));
  std::string out;
  application_target_to_json(target, out);
  return out;
}

}  // namespace tovrin::records
