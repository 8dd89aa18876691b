#include "rules/target_check.h"

#include <string>

#include "common/text.h"

namespace tovrin::rules {

std::uint32_t target_token_cap(std::string_view priority) {
  return text::ascii_iequals(priority, "p1") ? kP1TokenCap : kStandardTokenCap;
}

Status check_application_target(const TargetFacts& target) {
  if (text::is_blank(target.company) || text::is_blank(target.role) || text::is_blank(target.authoritative_url))
    return fail("Application target requires company, role and authoritative URL");
  const std::uint32_t cap = target_token_cap(target.priority);
  if (target.tokens_used > cap)
    return fail(
        "Target token usage " + std::to_string(target.tokens_used) + " exceeds its " + std::to_string(cap) +
        " token cap"
    );
  return {};
}

}  // namespace tovrin::rules
