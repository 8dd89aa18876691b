#include "rules/target_state.h"

#include <algorithm>
#include <string>

namespace tovrin::rules {
namespace {

namespace s = target_state;

struct Transition {
  std::string_view from;
  std::string_view to;
};

constexpr Transition kTransitions[] = {
    {s::discovered, s::qualified},
    {s::discovered, s::ineligible},
    {s::discovered, s::closed},
    {s::qualified, s::deduplicated},
    {s::qualified, s::duplicate_suppressed},
    {s::deduplicated, s::prepared},
    {s::prepared, s::awaiting_execution},
    {s::prepared, s::needs_human},
    {s::needs_human, s::awaiting_execution},
    {s::needs_human, s::prepared},
    {s::awaiting_execution, s::submitted},
    {s::awaiting_execution, s::needs_human},
    {s::awaiting_execution, s::temporarily_blocked},
    {s::temporarily_blocked, s::awaiting_execution},
    {s::submitted, s::receipt_verified},
    {s::receipt_verified, s::follow_up_due},
};

}  // namespace

bool is_allowed_target_transition(std::string_view from, std::string_view to) {
  return std::ranges::any_of(kTransitions, [&](const Transition& t) { return t.from == from && t.to == to; });
}

Status check_target_transition(std::string_view from, std::string_view to) {
  if (!is_allowed_target_transition(from, to))
    return fail("Application transition " + std::string(from) + " \u2192 " + std::string(to) + " is not allowed");
  return {};
}

}  // namespace tovrin::rules
