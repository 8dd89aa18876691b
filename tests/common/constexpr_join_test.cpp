#include "common/constexpr_join.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tovrin {
namespace {

constexpr std::string_view kBefore = "Up to ";
constexpr std::string_view kAfter = " tabs";

// Messages that spell a limit are joined from these at compile time: each
// must give exactly the text the message held when the number was typed.
TEST(ConstexprJoin, SpellsConstantCountsAsTheirTextAndWords) {
  const struct {
    const char* name;
    std::string_view actual;
    std::string_view expected;
  } cases[] = {
      {"zero in digits", decimal_v<0>, "0"},
      {"a port in digits", decimal_v<18765>, "18765"},
      {"the largest count", decimal_v<18446744073709551615u>, "18446744073709551615"},
      {"zero in words", number_word_v<0>, "zero"},
      {"ten in words", number_word_v<10>, "ten"},
      {"twelve in words", number_word_v<12>, "twelve"},
      {"a sentence's first word", capital_number_word_v<10>, "Ten"},
      {"a capital one", capital_number_word_v<1>, "One"},
      {"joined around a word", join_v<kBefore, number_word_v<10>, kAfter>, "Up to ten tabs"},
      {"joined around digits", join_v<kBefore, decimal_v<160>, kAfter>, "Up to 160 tabs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // Joined text is null-terminated, so it can stand where a C string is asked for.
  constexpr std::string_view joined = join_v<kBefore, capital_number_word_v<10>>;
  EXPECT_EQ(joined.data()[joined.size()], '\0');
}

}  // namespace
}  // namespace tovrin
