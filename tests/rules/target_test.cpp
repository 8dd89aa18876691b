#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "rules/target_check.h"
#include "rules/target_state.h"

namespace tovrin::rules {
namespace {

const std::string kTargetRequired = "Application target requires company, role and authoritative URL";

TEST(CheckApplicationTarget, RequiredFieldsAndTokenCaps) {
  struct Case {
    TargetFacts target;
    std::string expected;
  };
  const std::string_view url = "https://acme.example/jobs/1";
  const Case cases[] = {
      {{"Acme", "Engineer", url, "p2", 0}, ""},
      {{" ", "Engineer", url, "p2", 0}, kTargetRequired},
      {{"Acme", "\xc2\xa0", url, "p2", 0}, kTargetRequired},
      {{"Acme", "Engineer", "", "p2", 0}, kTargetRequired},
      {{"", "Engineer", url, "p2", 99999}, kTargetRequired},
      {{"Acme", "Engineer", url, "p2", 1850}, ""},
      {{"Acme", "Engineer", url, "p2", 1851}, "Target token usage 1851 exceeds its 1850 token cap"},
      {{"Acme", "Engineer", url, "p1", 3500}, ""},
      {{"Acme", "Engineer", url, "P1", 3500}, ""},
      {{"Acme", "Engineer", url, "p1", 3501}, "Target token usage 3501 exceeds its 3500 token cap"},
      {{"Acme", "Engineer", url, "p1 ", 1851}, "Target token usage 1851 exceeds its 1850 token cap"},
      {{"Acme", "Engineer", url, "", 4294967295u}, "Target token usage 4294967295 exceeds its 1850 token cap"},
  };
  for (const Case& c : cases) {
    Status s = check_application_target(c.target);
    EXPECT_EQ(s ? std::string() : s.error(), c.expected)
        << c.target.company << "|" << c.target.role << "|" << c.target.priority << "|" << c.target.tokens_used;
  }
}

// The whole table: every ordered pair of known states, plus unknown and
// near-miss texts.
TEST(IsAllowedTargetTransition, FullTable) {
  const std::set<std::pair<std::string, std::string>> allowed = {
      {"discovered", "qualified"},
      {"discovered", "ineligible"},
      {"discovered", "closed"},
      {"qualified", "deduplicated"},
      {"qualified", "duplicate_suppressed"},
      {"deduplicated", "prepared"},
      {"prepared", "awaiting_execution"},
      {"prepared", "needs_human"},
      {"needs_human", "awaiting_execution"},
      {"needs_human", "prepared"},
      {"awaiting_execution", "submitted"},
      {"awaiting_execution", "needs_human"},
      {"awaiting_execution", "temporarily_blocked"},
      {"temporarily_blocked", "awaiting_execution"},
      {"submitted", "receipt_verified"},
      {"receipt_verified", "follow_up_due"},
  };
  std::size_t seen = 0;
  for (std::string_view from : kApplicationTargetStates) {
    for (std::string_view to : kApplicationTargetStates) {
      const bool expected = allowed.contains({std::string(from), std::string(to)});
      seen += expected;
      EXPECT_EQ(is_allowed_target_transition(from, to), expected) << from << " -> " << to;
    }
  }
  EXPECT_EQ(seen, allowed.size());
  EXPECT_EQ(std::size(kApplicationTargetStates), 13u);

  EXPECT_FALSE(is_allowed_target_transition("Submitted", "receipt_verified"));
  EXPECT_FALSE(is_allowed_target_transition("submitted ", "receipt_verified"));
  EXPECT_FALSE(is_allowed_target_transition("submitted", "archived"));
  EXPECT_FALSE(is_allowed_target_transition("", ""));
}

}  // namespace
}  // namespace tovrin::rules
