// The reader's grammar, numbers, strings, limits and positions, through the
// Value front end: each row is input text and either the compact text of the
// value read or the exact message.

#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tovrin::json {
namespace {

struct ReaderRow {
  std::string input;
  std::string expected;  // compact JSON of the value, or the message
  bool ok;
};

ReaderRow good(std::string input, std::string value) { return {std::move(input), std::move(value), true}; }
ReaderRow bad(std::string input, std::string message) { return {std::move(input), std::move(message), false}; }

void check(const std::vector<ReaderRow>& rows) {
  for (const ReaderRow& row : rows) {
    SCOPED_TRACE("input: " + row.input);
    auto parsed = parse(row.input);
    if (row.ok) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(to_json(*parsed), row.expected);
    } else {
      ASSERT_FALSE(parsed.has_value()) << to_json(*parsed);
      EXPECT_EQ(parsed.error(), row.expected);
    }
  }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reader, Structure) {
  check({
      good(" {\"b\":[1,{}],\"a\":null} ", R"({"a":null,"b":[1,{}]})"),
      good("[true,false,null,\"\"]", R"([true,false,null,""])"),
      good("\t\r\n[ ]\n", "[]"),
      // A repeated key: the last member wins, keys come out sorted by byte.
      good(R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"),
      good(R"({"é":1,"z":2,"A":3})", R"({"A":3,"z":2,"é":1})"),
      bad("", "EOF while parsing a value at line 1 column 0"),
      bad("   ", "EOF while parsing a value at line 1 column 3"),
      bad("\n\n", "EOF while parsing a value at line 3 column 0"),
      bad("\xEF\xBB\xBF{}", "expected value at line 1 column 1"),
      bad("x", "expected value at line 1 column 1"),
      bad("{\"a\":1} x", "trailing characters at line 1 column 9"),
      bad("1 2", "trailing characters at line 1 column 3"),
      bad("[1,]", "trailing comma at line 1 column 4"),
      bad("{\"a\":1,}", "trailing comma at line 1 column 8"),
      bad("{1:2}", "key must be a string at line 1 column 2"),
      bad("{\"a\":1,2}", "key must be a string at line 1 column 8"),
      bad("{\"a\" 1}", "expected `:` at line 1 column 6"),
      bad("[1 2]", "expected `,` or `]` at line 1 column 4"),
      bad("{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"),
      bad("[", "EOF while parsing a list at line 1 column 1"),
      bad("[1", "EOF while parsing a list at line 1 column 2"),
      bad("[1,", "EOF while parsing a value at line 1 column 3"),
      bad("{", "EOF while parsing an object at line 1 column 1"),
      bad("{\"a\"", "EOF while parsing an object at line 1 column 4"),
      bad("{\"a\":", "EOF while parsing a value at line 1 column 5"),
      bad("{\"a\":1,", "EOF while parsing a value at line 1 column 7"),
      bad("tru", "EOF while parsing a value at line 1 column 3"),
      bad("trux", "expected ident at line 1 column 4"),
      bad("nul", "EOF while parsing a value at line 1 column 3"),
      bad("[nulL]", "expected ident at line 1 column 5"),
      bad("{\n  \"a\": 1,\n  \"b\": fals,\n}", "expected ident at line 3 column 12"),
      bad("{\n  \"a\": 1,\n  \"b\": fals\n}", "expected ident at line 4 column 0"),
      bad("\"a\"\n x", "trailing characters at line 2 column 2"),
  });
}

TEST(Reader, Numbers) {
  check({
      good("5", "5"),
      good("5.0", "5.0"),
      good("-5", "-5"),
      good("0", "0"),
      good("-0", "-0.0"),
      good("1E2", "100.0"),
      good("1e-2", "0.01"),
      good("2.5e+0", "2.5"),
      good("0.1", "0.1"),
      good("18446744073709551615", "18446744073709551615"),
      good("18446744073709551616", "18446744073709551616.0"),
      good("-9223372036854775808", "-9223372036854775808"),
      good("-9223372036854775809", "-9223372036854775808.0"),
      good("123456789012345678901234567890", "1.2345678901234568e+29"),
      good("1e-400", "0.0"),
      good("-1e-400", "-0.0"),
      good(
          "0."
          "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "0000001",
          "0.0"
      ),
      good("4.9e-324", "5e-324"),
      good("1.7976931348623157e308", "1.7976931348623157e+308"),
      bad("1e400", "number out of range at line 1 column 5"),
      bad("-1e400", "number out of range at line 1 column 6"),
      bad("1" + std::string(400, '0'), "number out of range at line 1 column 401"),
      bad("01", "invalid number at line 1 column 2"),
      bad("-01", "invalid number at line 1 column 3"),
      bad("1.", "EOF while parsing a value at line 1 column 2"),
      bad("1.x", "invalid number at line 1 column 3"),
      bad("[1.]", "invalid number at line 1 column 4"),
      bad("-", "EOF while parsing a value at line 1 column 1"),
      bad("-a", "invalid number at line 1 column 2"),
      bad("1e", "EOF while parsing a value at line 1 column 2"),
      bad("1e+", "EOF while parsing a value at line 1 column 3"),
      bad("1e+x", "invalid number at line 1 column 4"),
      bad("+1", "expected value at line 1 column 1"),
      bad(".5", "expected value at line 1 column 1"),
      bad("1x", "trailing characters at line 1 column 2"),
  });
  // Whole numbers and floating-point numbers stay apart.
  EXPECT_TRUE(parse("5")->is_number_unsigned());
  EXPECT_TRUE(parse("-5")->is_number_integer());
  EXPECT_TRUE(parse("5.0")->is_number_float());
  EXPECT_TRUE(parse("5e0")->is_number_float());
}

TEST(Reader, Strings) {
  check({
      good(R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"),
      good(R"("\u00e9\u00C9")", "\"éÉ\""),
      good(R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""),
      good(R"("\u0000")", R"("\u0000")"),
      good("\"é😀\x7F\"", "\"é😀\x7F\""),
      bad(R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"),
      bad(R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"),
      bad(R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"),
      bad(R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"),
      bad(R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"),
      bad(R"("\q")", "invalid escape at line 1 column 3"),
      bad(R"("\u12G4")", "invalid escape at line 1 column 6"),
      bad(R"("\u12)", "EOF while parsing a string at line 1 column 5"),
      bad(R"("\)", "EOF while parsing a string at line 1 column 2"),
      bad("\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
      bad("\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"),
      bad("\"abc", "EOF while parsing a string at line 1 column 4"),
      // Bytes that are not UTF-8, in values and keys, before and after escapes.
      bad("\"a\xC3\x28\"", "invalid unicode code point at line 1 column 3"),
      bad("\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"),
      bad("\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"),
      bad("\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"),
      bad("\"\\n\xFF\"", "invalid unicode code point at line 1 column 4"),
      bad("\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"),
      bad("{\"\xFF\":1}", "invalid unicode code point at line 1 column 3"),
      bad("[1,\xFF]", "expected value at line 1 column 4"),
  });
}

TEST(Reader, DepthLimit) {
  check({
      good(nested(128), nested(128)),
      bad(nested(129), "recursion limit exceeded at line 1 column 129"),
      bad(std::string(100000, '['), "recursion limit exceeded at line 1 column 129"),
      bad("[" + std::string(128, '{'), "key must be a string at line 1 column 3"),
      bad("{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"),
  });
}

TEST(Reader, SkipWalksAnyDepthButChecksSyntax) {
  const std::string deep_text = "[" + nested(5000) + ",1] ";
  Reader deep(deep_text);
  ASSERT_TRUE(deep.begin_array().has_value());
  ASSERT_TRUE(*deep.next_element());
  ASSERT_TRUE(deep.skip_value().has_value());
  ASSERT_TRUE(*deep.next_element());
  EXPECT_EQ(deep.read_number()->u, 1u);
  EXPECT_FALSE(*deep.next_element());
  EXPECT_TRUE(deep.finish().has_value());

  Reader broken(R"({"a":[1,{"b":tru}]})");
  ASSERT_TRUE(broken.begin_object().has_value());
  std::string_view key;
  ASSERT_TRUE(*broken.next_member(key));
  EXPECT_EQ(broken.skip_value().error(), "expected ident");
  EXPECT_EQ(broken.position().column, 17u);
}

}  // namespace
}  // namespace tovrin::json
