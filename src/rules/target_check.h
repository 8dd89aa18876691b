#pragma once
// Content rules of a job target as the application commands receive it. The
// target type itself belongs to the command inputs (records/inputs.h); this
// rule reads only the five members it needs, so the pure rules stay below the
// record layer.

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace tovrin::rules {

inline constexpr std::uint32_t kStandardTokenCap = 1850;
inline constexpr std::uint32_t kP1TokenCap = 3500;

// 3500 for priority "p1" in any ASCII letter case (no trimming), else 1850.
std::uint32_t target_token_cap(std::string_view priority);

struct TargetFacts {
  std::string_view company;
  std::string_view role;
  std::string_view authoritative_url;
  std::string_view priority;
  std::uint32_t tokens_used = 0;
};

// "Application target requires company, role and authoritative URL" when one
// of the three is blank; else the token-cap message when tokensUsed exceeds
// the cap (equal passes).
Status check_application_target(const TargetFacts& target);

}  // namespace tovrin::rules
