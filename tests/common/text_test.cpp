#include "common/text.h"

#include <gtest/gtest.h>

namespace tovrin::text {
namespace {

TEST(Text, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fa\t", "a"},
      {"\u00A0a\u00A0", "a"},              // NO-BREAK SPACE
      {"\u0085a\u0085", "a"},              // NEXT LINE
      {"\u202Fa\u202F", "a"},              // NARROW NO-BREAK SPACE
      {"\u3000\u2028a\u2029", "a"},        // ideographic space, separators
      {"\uFEFFa\uFEFF", "\uFEFFa\uFEFF"},  // ZERO WIDTH NO-BREAK SPACE is not White_Space
      {"\u200Ba", "\u200Ba"},              // ZERO WIDTH SPACE is not White_Space
      {" \xFF ", "\xFF"},                  // invalid bytes are kept
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, CollapsingWhiteSpaceLeavesSingleSpacesBetweenWords) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Synced \t\n 3 \u00A0items ", "Synced 3 items"},
      {"\u3000a\u2028\u2029b\u0085", "a b"},
      {"a\uFEFFb", "a\uFEFFb"},   // not White_Space: kept inside the word
      {"a \xFF  b", "a \xFF b"},  // invalid bytes are kept as they are
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_white_space(c.in), c.out) << c.in;
}

TEST(Text, LowerCaseUsesFullRootLocaleMapping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ABC Def", "abc def"},
      {"\u0130stanbul", "i\u0307stanbul"},           // capital I with dot above: full mapping, not Turkish
      {"\u212A", "k"},                               // KELVIN SIGN
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
      {"\xC3", "\xC3"},                              // invalid input unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  EXPECT_EQ(ascii_lower("\u0130ABC"), "\u0130abc");
}

TEST(Text, CaseFoldingIsFullDefaultFolding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Stra\u00DFe", "strasse"},                    // sharp s folds to two letters
      {"\u1E9E", "ss"},                              // capital sharp s
      {"\uFB01le", "file"},                          // ligature
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // every sigma folds alike
      {"\u0130", "i\u0307"},                         // not the Turkic folding
      {"\xC3", "\xC3"},                              // invalid input unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.in), c.out) << c.in;
}

TEST(Text, CuttingNeverSplitsACharacter) {
  const std::string s = "a\u00E9\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(code_point_count(s), 4u);
  EXPECT_EQ(take_code_points(s, 2), "a\u00E9");
  EXPECT_EQ(take_code_points(s, 9), s);
  EXPECT_EQ(take_bytes(s, 5), "a\u00E9");
  EXPECT_EQ(take_bytes(s, 6), "a\u00E9\u20AC");
  EXPECT_EQ(take_bytes(s, 0), "");
}

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(is_valid_utf8("plain \u00E9"));
  for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bad)));
  }
  EXPECT_EQ(
      to_valid_utf8("a\xFF"
                    "b"),
      "a\uFFFDb"
  );
  EXPECT_EQ(check_outside_text("abc", 2, "body").error(), "body exceeds 2 bytes");
  EXPECT_EQ(check_outside_text("\xFF", 2, "body").error(), "body is not valid UTF-8");
  EXPECT_TRUE(check_outside_text("ab", 2, "body"));
}

TEST(Text, DebugQuoteEscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"caf\u00E9 \u20AC", "\"caf\u00E9 \u20AC\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace tovrin::text
