// Reading an object's member as text: which values count as text for each
// helper, and how numbers are spelled when they do.

#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"
#include "common/json/value.h"

namespace tovrin::json {
namespace {

TEST(MemberText, EachKindOfMember) {
  // The member "m" of an object, as each helper reads it.
  struct Row {
    const char* member;  // JSON text of the member, or nullptr when absent
    const char* string_only;
    const char* scalar;
  };
  const Row rows[] = {
      {R"("text")", "text", "text"},
      {R"("")", "", ""},
      {R"(" padded ")", " padded ", " padded "},  // neither trims
      {"12", "", "12"},
      {"-3", "", "-3"},
      {"18446744073709551615", "", "18446744073709551615"},
      {"2.5", "", "2.5"},
      {"5.0", "", "5.0"},
      {"1000000.0", "", "1000000.0"},
      {"1e16", "", "1e+16"},
      {"0.0001", "", "0.0001"},
      {"true", "", "true"},
      {"false", "", "false"},
      {"null", "", ""},
      {"[1]", "", ""},
      {R"({"a":1})", "", ""},
      {nullptr, "", ""},
  };
  for (const Row& row : rows) {
    const std::string text = row.member ? std::string(R"({"m":)") + row.member + "}" : std::string(R"({"n":1})");
    const Result<Value> object = parse(text);
    ASSERT_TRUE(object) << text;
    EXPECT_EQ(string_or_empty(*object, "m"), row.string_only) << text;
    EXPECT_EQ(scalar_text_or_empty(*object, "m"), row.scalar) << text;
  }
}

TEST(MemberText, ValuesThatAreNoObjectHaveNoMembers) {
  for (const char* text : {R"(["m"])", R"("m")", "7", "null", "true"}) {
    const Result<Value> value = parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(string_or_empty(*value, "m"), "") << text;
    EXPECT_EQ(scalar_text_or_empty(*value, "m"), "") << text;
  }
}

}  // namespace
}  // namespace tovrin::json
