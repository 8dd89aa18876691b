#pragma once
// The status texts of application_target records and the transitions between
// them. The table is advisory: the validation command and the fixture pilots
// consult it; saving a record, the claim and the commit apply their own state
// rules instead.

#include <string_view>

#include "common/result.h"

namespace tovrin::rules {

namespace target_state {
inline constexpr std::string_view discovered = "discovered";
inline constexpr std::string_view qualified = "qualified";
inline constexpr std::string_view ineligible = "ineligible";
inline constexpr std::string_view closed = "closed";
inline constexpr std::string_view deduplicated = "deduplicated";
inline constexpr std::string_view duplicate_suppressed = "duplicate_suppressed";
inline constexpr std::string_view prepared = "prepared";
inline constexpr std::string_view needs_human = "needs_human";
inline constexpr std::string_view awaiting_execution = "awaiting_execution";
inline constexpr std::string_view temporarily_blocked = "temporarily_blocked";
inline constexpr std::string_view submitted = "submitted";
inline constexpr std::string_view receipt_verified = "receipt_verified";
inline constexpr std::string_view follow_up_due = "follow_up_due";
}  // namespace target_state

// Every ApplicationTargetState text, in table order.
inline constexpr std::string_view kApplicationTargetStates[] = {
    target_state::discovered,         target_state::qualified,
    target_state::ineligible,         target_state::closed,
    target_state::deduplicated,       target_state::duplicate_suppressed,
    target_state::prepared,           target_state::needs_human,
    target_state::awaiting_execution, target_state::temporarily_blocked,
    target_state::submitted,          target_state::receipt_verified,
    target_state::follow_up_due,
};

// True exactly for the pairs of the transition table. Byte-exact: no trimming,
// no case folding; unknown states and a state to itself are refused.
bool is_allowed_target_transition(std::string_view from, std::string_view to);

// The same as a check: "Application transition {from} → {to} is not allowed".
Status check_target_transition(std::string_view from, std::string_view to);

}  // namespace tovrin::rules
