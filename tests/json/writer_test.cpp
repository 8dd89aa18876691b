// The writer's byte forms: escapes, numbers, key order, separators.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tovrin::json {
namespace {

TEST(Writer, Strings) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\ now\n", R"("say \"hi\"\\ now\n")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"a/b", R"("a/b")"},
      {"é 😀 中", "\"é 😀 中\""},
      // Bytes that are not UTF-8 never reach the output as such.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [input, expected] : rows) {
    std::string out;
    write_string(out, input);
    EXPECT_EQ(out, expected);
  }
}

// The ASCII form: every character outside ASCII as lower-case escapes, a
// surrogate pair above U+FFFF, in keys, strings, values and raw text alike;
// what reads back is the same text.
TEST(Writer, AsciiEscapesEveryNonAsciiCharacter) {
  std::string out;
  Writer w(out, Escape::ascii);
  w.begin_object();
  w.key("caf\xC3\xA9");
  w.string("\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xEF\xBF\xBF \x7f/\"");
  w.key("v");
  w.value(Value{{"\xC3\x9F", "\xC3\xBC"}});
  w.key("raw");
  w.raw("[\"\xC3\xA9\",1]");
  w.key("bad");
  w.string("a\xFF");
  w.end_object();
  EXPECT_EQ(
      out, R"({"caf\u00e9":"\u00e9 \u4e2d \ud83d\ude00 \uffff )"
           "\x7f"
           R"(/\"","v":{"\u00df":"\u00fc"},"raw":["\u00e9",1],)"
           R"("bad":"a\ufffd"})"
  );
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["caf\xC3\xA9"], "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xEF\xBF\xBF \x7f/\"");
}

TEST(Writer, Numbers) {
  const std::pair<double, std::string> rows[] = {
      {1.0, "1.0"},
      {30.0, "30.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0, "100.0"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {123456789.0, "123456789.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [input, expected] : rows) {
    std::string out;
    write_number(out, input);
    EXPECT_EQ(out, expected);
    if (std::isfinite(input)) {
      // What is written reads back as the same floating-point number.
      auto back = parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      ASSERT_TRUE(back->is_number_float()) << out;
      EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(input));
      EXPECT_EQ(back->get<double>(), input);
    }
  }
}

TEST(Writer, ValuesKeepSortedKeysAndNumberKinds) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["Alpha"] = Value::array({1.0, -2, std::uint64_t{18446744073709551615u}, nullptr, true});
  v["é"] = "x";
  v["beta"] = Value::object({{"y", 2.5}, {"x", Value::object()}});
  EXPECT_EQ(
      to_json(v), R"({"Alpha":[1.0,-2,18446744073709551615,null,true],"beta":{"x":{},"y":2.5},"zeta":1,"é":"x"})"
  );
  EXPECT_EQ(to_json(Value()), "null");
  EXPECT_EQ(to_json(Value::array()), "[]");

  // Read back, written again: the same bytes.
  const std::string text = R"({"a":[1,-1,1.5,2.0,"\u0001é"],"b":{"c":null,"d":false}})";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(to_json(*parsed), text);
}

TEST(Writer, PlacesSeparators) {
  std::string out = "prefix:";
  Writer w(out);
  w.begin_object();
  w.key("id");
  w.string("r1");
  w.key("dueAt");
  w.optional_string(std::nullopt);
  w.key("tags");
  w.string_list(std::vector<std::string>{"a", "b"});
  w.key("offsets");
  w.integer_list(std::vector<std::int64_t>{1440, 60, 10});
  w.key("nested");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.unsigned_integer(18446744073709551615u);
  w.integer(-9223372036854775807 - 1);
  w.number(1);
  w.boolean(false);
  w.null();
  w.raw(R"({"x":1})");
  w.end_array();
  w.key("value");
  w.value(Value::object({{"b", 1}, {"a", 2}}));
  w.end_object();
  EXPECT_EQ(
      out, R"(prefix:{"id":"r1","dueAt":null,"tags":["a","b"],"offsets":[1440,60,10],)"
           R"("nested":[{},[],18446744073709551615,-9223372036854775808,1.0,false,null,{"x":1}],)"
           R"("value":{"a":2,"b":1}})"
  );
}

}  // namespace
}  // namespace tovrin::json
