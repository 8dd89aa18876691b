// The struct-decoder engine through both front ends. Each row is one input
// text, decoded once from the Value that json::parse builds (members sorted,
// no position) and once straight from the text (members in text order,
// duplicates, position suffix). An expectation starting with "=" is the
// decoded value written back; anything else is the exact message.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/json/writer.h"

namespace sample {

using tovrin::json::field;
using tovrin::json::Presence;

struct Item {
  std::string key;
  std::int64_t rev = 0;
};

const tovrin::json::StructSpec<Item>& json_struct(tovrin::json::Tag<Item>) {
  static const tovrin::json::StructSpec<Item> spec(
      "Item",
      {
          field<&Item::key>("key", "item_key"),
          field<&Item::rev>("rev"),
      }
  );
  return spec;
}

// A written form that leaves keys out: `note` while it holds nothing, and
// `label`, derived from the name, is never read back.
struct Sparse {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::int64_t> count;

  std::string label() const { return "<" + name + ">"; }
};

const tovrin::json::StructSpec<Sparse>& json_struct(tovrin::json::Tag<Sparse>) {
  static const tovrin::json::StructSpec<Sparse> spec(
      "Sparse",
      {
          field<&Sparse::name>("name"),
          tovrin::json::omitted_when_absent<&Sparse::note>("note"),
          tovrin::json::computed<&Sparse::label>("label"),
          tovrin::json::omitted_when_absent<&Sparse::count>("count"),
      }
  );
  return spec;
}

struct Sample {
  std::optional<std::string> id;
  std::string title;
  std::uint16_t minutes = 0;
  std::vector<std::string> tags;
  tovrin::json::Value meta;
  std::vector<Item> items;
  std::uint32_t tokens = 5;
};

const tovrin::json::StructSpec<Sample>& json_struct(tovrin::json::Tag<Sample>) {
  static const tovrin::json::StructSpec<Sample> spec(
      "Sample",
      {
          field<&Sample::id>("id", Presence::optional),
          field<&Sample::title>("title"),
          field<&Sample::minutes>("minutes"),
          field<&Sample::tags>("tags"),
          field<&Sample::meta>("meta"),
          field<&Sample::items>("items", Presence::defaulted),
          field<&Sample::tokens>("tokens", Presence::defaulted),
      }
  );
  return spec;
}

std::string dump(const Sample& s) {
  std::string out;
  tovrin::json::Writer w(out);
  w.begin_object();
  w.key("id"), w.optional_string(s.id);
  w.key("title"), w.string(s.title);
  w.key("minutes"), w.unsigned_integer(s.minutes);
  w.key("tags"), w.string_list(s.tags);
  w.key("meta"), w.value(s.meta);
  w.key("items"), w.begin_array();
  for (const Item& item : s.items) {
    w.begin_object();
    w.key("key"), w.string(item.key);
    w.key("rev"), w.integer(item.rev);
    w.end_object();
  }
  w.end_array();
  w.key("tokens"), w.unsigned_integer(s.tokens);
  w.end_object();
  return out;
}

struct Stats {
  double confidence = 0;
  std::uint64_t scanned = 0;
  std::map<std::string, std::uint64_t> counts;
  std::map<std::string, std::string> bindings;
  std::uint8_t level = 0;
  std::int32_t delta = 0;
  bool flag = false;
};

const tovrin::json::StructSpec<Stats>& json_struct(tovrin::json::Tag<Stats>) {
  static const tovrin::json::StructSpec<Stats> spec(
      "Stats",
      {
          field<&Stats::confidence>("confidence"),
          field<&Stats::scanned>("scanned", Presence::defaulted),
          field<&Stats::counts>("counts", Presence::defaulted),
          field<&Stats::bindings>("bindings", Presence::defaulted),
          field<&Stats::level>("level", Presence::defaulted),
          field<&Stats::delta>("delta", Presence::defaulted),
          field<&Stats::flag>("flag", Presence::defaulted),
      }
  );
  return spec;
}

std::string dump(const Stats& s) {
  std::string out;
  tovrin::json::Writer w(out);
  w.begin_array();
  w.number(s.confidence);
  w.unsigned_integer(s.scanned);
  w.begin_object();
  for (const auto& [k, v] : s.counts) w.key(k), w.unsigned_integer(v);
  w.end_object();
  w.begin_object();
  for (const auto& [k, v] : s.bindings) w.key(k), w.string(v);
  w.end_object();
  w.unsigned_integer(s.level);
  w.integer(s.delta);
  w.boolean(s.flag);
  w.end_array();
  return out;
}

// A type whose positional form has exactly its three elements.
struct Fixed {
  std::string a;
  std::string b;
  std::string c;
};

const tovrin::json::StructSpec<Fixed>& json_struct(tovrin::json::Tag<Fixed>) {
  static const tovrin::json::StructSpec<Fixed> spec(
      "Fixed",
      {
          field<&Fixed::a>("a"),
          field<&Fixed::b>("b", Presence::defaulted),
          field<&Fixed::c>("c"),
      },
      tovrin::json::Length::exact
  );
  return spec;
}

std::string dump(const Fixed& f) {
  std::string out;
  tovrin::json::Writer w(out);
  w.begin_array();
  w.string(f.a);
  w.string(f.b);
  w.string(f.c);
  w.end_array();
  return out;
}

}  // namespace sample

namespace tovrin::json {
namespace {

struct DecodeRow {
  std::string input;
  std::string from_value;  // "=" + dump, or the message
  std::string from_text;   // "" when the same as from_value (success rows only)
};

template <class T>
std::string outcome(const Result<T>& r) {
  if (r) return "=" + sample::dump(*r);
  return r.error();
}

template <class T>
void check(const std::vector<DecodeRow>& rows) {
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE("input: " + row.input);
    auto value = parse(row.input);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(outcome(decode<T>(*value)), row.from_value);
    EXPECT_EQ(outcome(decode_text<T>(row.input)), row.from_text.empty() ? row.from_value : row.from_text);
  }
}

constexpr std::string_view kBase = R"("title":"t","minutes":1,"tags":[],"meta":null)";
std::string with_base(std::string_view members) { return "{" + std::string(members) + std::string(kBase) + "}"; }
const std::string kBaseDump = R"(={"id":null,"title":"t","minutes":1,"tags":[],"meta":null,"items":[],"tokens":5})";

TEST(Decode, ObjectForm) {
  check<sample::Sample>({
      {with_base(""), kBaseDump, ""},
      {R"({"id":"x","title":"T","minutes":65535,"tags":["a","b"],"meta":{"z":1,"a":[1.0]},)"
       R"("items":[{"key":"k","rev":-3},["p",4]],"tokens":4294967295,"extra":{"deep":[[[1]]]}})",
       R"(={"id":"x","title":"T","minutes":65535,"tags":["a","b"],"meta":{"a":[1.0],"z":1},)"
       R"("items":[{"key":"k","rev":-3},{"key":"p","rev":4}],"tokens":4294967295})",
       ""},
      // Absent and null optional fields read as no value; unknown keys are skipped unread.
      {with_base(R"("id":null,"dueAt":5,)"), kBaseDump, ""},
      {"{}", "missing field `title`", "missing field `title` at line 1 column 2"},
      {"{\n  \"title\": \"t\"\n}", "missing field `minutes`", "missing field `minutes` at line 3 column 1"},
      // Member problems come before absent fields; the first member met is reported:
      // sorted keys from a Value, text order from text.
      {R"({"tags":"a"})", R"(invalid type: string "a", expected a sequence)",
       R"(invalid type: string "a", expected a sequence at line 1 column 11)"},
      {R"({"title":5,"minutes":"x"})", R"(invalid type: string "x", expected u16)",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"title":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 13"},
      {R"({"title":"a\"b\n\u0001é"})", "missing field `minutes`", "missing field `minutes` at line 1 column 26"},
      {R"({"minutes":"a\"b\n\u0001é"})", R"(invalid type: string "a\"b\n\u0001é", expected u16)",
       R"(invalid type: string "a\"b\n\u0001é", expected u16 at line 1 column 27)"},
      // Defaulted fields refuse null like any wrong type.
      {with_base(R"("tokens":null,)"), "invalid type: null, expected u32",
       "invalid type: null, expected u32 at line 1 column 14"},
      {with_base(R"("items":[5],)"), "invalid type: integer `5`, expected struct Item",
       "invalid type: integer `5`, expected struct Item at line 1 column 11"},
      {with_base(R"("items":[{"item_key":"k","rev":0}],)"),
       R"(={"id":null,"title":"t","minutes":1,"tags":[],"meta":null,"items":[{"key":"k","rev":0}],"tokens":5})", ""},
      // Both keys of one field: a duplicate, named by its first key.
      {with_base(R"("items":[{"key":"a","item_key":"b","rev":1}],)"), "duplicate field `key`",
       "duplicate field `key` at line 1 column 32"},
      // A repeated key: the Value keeps the last member; text refuses it.
      {R"({"title":"a","title":"b","minutes":1,"tags":[],"meta":null})",
       R"(={"id":null,"title":"b","minutes":1,"tags":[],"meta":null,"items":[],"tokens":5})",
       "duplicate field `title` at line 1 column 21"},
  });
}

TEST(Decode, Integers) {
  check<sample::Sample>({
      {R"({"minutes":65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 16"},
      {R"({"minutes":-5})", "invalid value: integer `-5`, expected u16",
       "invalid value: integer `-5`, expected u16 at line 1 column 13"},
      {R"({"minutes":30.0})", "invalid type: floating point `30.0`, expected u16",
       "invalid type: floating point `30.0`, expected u16 at line 1 column 15"},
      {R"({"minutes":3e1})", "invalid type: floating point `30.0`, expected u16",
       "invalid type: floating point `30.0`, expected u16 at line 1 column 14"},
      {R"({"minutes":"30"})", R"(invalid type: string "30", expected u16)",
       R"(invalid type: string "30", expected u16 at line 1 column 15)"},
      {R"({"minutes":true})", "invalid type: boolean `true`, expected u16",
       "invalid type: boolean `true`, expected u16 at line 1 column 15"},
      {R"({"minutes":[30]})", "invalid type: sequence, expected u16",
       "invalid type: sequence, expected u16 at line 1 column 11"},
      {with_base(R"("tokens":4294967296,)"), "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {with_base(R"("items":[["k",9223372036854775807]],)"),
       R"(={"id":null,"title":"t","minutes":1,"tags":[],"meta":null,"items":[{"key":"k","rev":9223372036854775807}],"tokens":5})",
       ""},
      {with_base(R"("items":[["k",-9223372036854775808]],)"),
       R"(={"id":null,"title":"t","minutes":1,"tags":[],"meta":null,"items":[{"key":"k","rev":-9223372036854775808}],"tokens":5})",
       ""},
      {with_base(R"("items":[["k",9223372036854775808]],)"),
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      // Beyond the 64-bit range a whole number is floating point.
      {with_base(R"("items":[["k",-9223372036854775809]],)"),
       "invalid type: floating point `-9223372036854776000.0`, expected i64",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 35"},
      {with_base(R"("items":[["k",-0]],)"), "invalid type: floating point `-0.0`, expected i64",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 17"},
  });
  check<sample::Stats>({
      {R"({"confidence":1})", "=[1.0,0,{},{},0,0,false]", ""},
      {R"({"confidence":-2,"scanned":18446744073709551615,"counts":{"b":2,"a":1},"bindings":{"r":"p"},)"
       R"("level":255,"delta":-2147483648,"flag":true})",
       R"(=[-2.0,18446744073709551615,{"a":1,"b":2},{"r":"p"},255,-2147483648,true])", ""},
      {R"({"confidence":"x"})", R"(invalid type: string "x", expected f64)",
       R"(invalid type: string "x", expected f64 at line 1 column 17)"},
      {R"({"confidence":0.5,"scanned":-1})", "invalid value: integer `-1`, expected usize",
       "invalid value: integer `-1`, expected usize at line 1 column 30"},
      {R"({"confidence":0.5,"scanned":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected usize",
       "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column 48"},
      {R"({"confidence":0.5,"counts":{"a":-2}})", "invalid value: integer `-2`, expected usize",
       "invalid value: integer `-2`, expected usize at line 1 column 34"},
      {R"({"confidence":0.5,"counts":[]})", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 27"},
      {R"({"confidence":0.5,"bindings":{"a":1}})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"confidence":0.5,"level":256})", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {R"({"confidence":0.5,"delta":2147483648})", "invalid value: integer `2147483648`, expected i32",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 36"},
      {R"({"confidence":0.5,"flag":1})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 26"},
  });
}

TEST(Decode, PositionalForm) {
  check<sample::Sample>({
      // Defaulted fields at the end may be left out; an optional field may not.
      {R"([null,"t",1,[],null])", kBaseDump, ""},
      {R"([null,"t",1,[],null,[],9])",
       R"(={"id":null,"title":"t","minutes":1,"tags":[],"meta":null,"items":[],"tokens":9})", ""},
      {R"([null,"t",1,[]])", "invalid length 4, expected struct Sample with 7 elements",
       "invalid length 4, expected struct Sample with 7 elements at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Sample with 7 elements",
       "invalid length 0, expected struct Sample with 7 elements at line 1 column 2"},
      {R"([null,"t",1,[],null,[],9,1])", "invalid length 8, expected fewer elements in array",
       "trailing characters at line 1 column 26"},
      {R"([null,"t",1,[],null,[],9, "x"])", "invalid length 8, expected fewer elements in array",
       "trailing characters at line 1 column 27"},
      {R"([null,"t","1"])", R"(invalid type: string "1", expected u16)",
       R"(invalid type: string "1", expected u16 at line 1 column 13)"},
      {with_base(R"("items":[["k"]],)"), "invalid length 1, expected struct Item with 2 elements",
       "invalid length 1, expected struct Item with 2 elements at line 1 column 15"},
  });
}

TEST(Decode, PositionalFormOfExactLength) {
  check<sample::Fixed>({
      {R"(["a","b","c"])", R"(=["a","b","c"])", ""},
      {R"(["a"])", "invalid length 2, expected struct Fixed with 3 elements",
       "invalid length 2, expected struct Fixed with 3 elements at line 1 column 5"},
      // Too long: the whole length, read to the end of the array, from both front ends.
      {R"(["a","b","c","d"])", "invalid length 4, expected struct Fixed with 3 elements",
       "invalid length 4, expected struct Fixed with 3 elements at line 1 column 17"},
      {R"(["a","b","c",[1,[2]],{"x":{}}, null ])", "invalid length 6, expected struct Fixed with 3 elements",
       "invalid length 6, expected struct Fixed with 3 elements at line 1 column 37"},
      {"[\"a\",\"b\",\"c\",\n  4\n]", "invalid length 4, expected struct Fixed with 3 elements",
       "invalid length 4, expected struct Fixed with 3 elements at line 3 column 1"},
  });
  // Malformed text past the table is the reader's fault, not a length.
  const std::pair<std::string, std::string> rows[] = {
      {R"(["a","b","c","d",])", "trailing comma at line 1 column 18"},
      {R"(["a","b","c","d")", "EOF while parsing a list at line 1 column 16"},
      {R"(["a","b","c",tru])", "expected ident at line 1 column 17"},
  };
  for (const auto& [input, message] : rows) {
    auto r = decode_text<sample::Fixed>(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), message) << input;
  }
}

// Floating-point numbers in messages: the shortest decimal form that reads
// back the same, never with an exponent, ".0" when whole.
TEST(Decode, FloatingPointDescriptions) {
  const std::pair<std::string, std::string> rows[] = {
      {"1e15", "1000000000000000.0"},
      {"0.0001", "0.0001"},
      {"1e-4", "0.0001"},
      {"1e-7", "0.0000001"},
      {"-2.5E+3", "-2500.0"},
      {"5.0", "5.0"},
      {"0.1", "0.1"},
      {"123456789.125", "123456789.125"},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"},
      {"5e-324", "0." + std::string(323, '0') + "5"},
      {"1e22", "10000000000000000000000.0"},
      // Beyond the shortest digits come zeros, not the binary value's expansion.
      {"18446744073709551616", "18446744073709552000.0"},
      {"-0.0", "-0.0"},
  };
  std::vector<DecodeRow> checks;
  for (const auto& [number, shown] : rows) {
    const std::string message = "invalid type: floating point `" + shown + "`, expected u16";
    const std::string input = R"({"minutes":)" + number + "}";
    checks.push_back({input, message, message + " at line 1 column " + std::to_string(input.size() - 1)});
  }
  check<sample::Sample>(checks);
}

TEST(Decode, OtherValuesAreNotStructs) {
  check<sample::Sample>({
      {"null", "invalid type: null, expected struct Sample",
       "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"("s")", R"(invalid type: string "s", expected struct Sample)",
       R"(invalid type: string "s", expected struct Sample at line 1 column 3)"},
      {" true", "invalid type: boolean `true`, expected struct Sample",
       "invalid type: boolean `true`, expected struct Sample at line 1 column 5"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Sample",
       "invalid type: floating point `1.5`, expected struct Sample at line 1 column 3"},
  });
}

// Faults only text can have: syntax, trailing text, depth.
TEST(Decode, TextDocuments) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {with_base("") + " {}", "trailing characters at line 1 column 49"},
      {R"([null,"t",1,[],null,[],9,])", "trailing comma at line 1 column 26"},
      {R"({"title":"t",})", "trailing comma at line 1 column 14"},
      {R"({"title":"t"   )", "EOF while parsing an object at line 1 column 15"},
      {R"({"zzz":[1,{"a":tru}],"title":"t"})", "expected ident at line 1 column 19"},
      {R"({"meta":)" + std::string(129, '[') + std::string(129, ']') + "}",
       "recursion limit exceeded at line 1 column 136"},
      {"\xEF\xBB\xBF" + with_base(""), "expected value at line 1 column 1"},
      {R"({"title":"a)"
       "\xFF"
       R"("})",
       "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& [input, message] : rows) {
    SCOPED_TRACE("input: " + input);
    auto r = decode_text<sample::Sample>(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), message);
  }
  // A skipped member may nest to any depth; pretty-printed text reads like compact text.
  const std::string deep =
      "{\"skip\":" + std::string(3000, '[') + std::string(3000, ']') + "," + std::string(kBase) + "}";
  auto skipped = decode_text<sample::Sample>(deep);
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_EQ("=" + sample::dump(*skipped), kBaseDump);
  auto pretty =
      decode_text<sample::Sample>("{\n  \"title\": \"t\",\n  \"minutes\": 1,\r\n\t\"tags\": [ ],\n  \"meta\": null\n}\n"
      );
  ASSERT_TRUE(pretty.has_value()) << pretty.error();
  EXPECT_EQ("=" + sample::dump(*pretty), kBaseDump);
}

constexpr std::array<std::string_view, 7> kLanes = {"linkedin_dm",     "linkedin_jobs", "linkedin_feed",
                                                    "verified_email",  "direct_ats",    "investor_network",
                                                    "staffing_partner"};

TEST(Decode, UnitVariants) {
  const std::string unknown =
      "unknown variant `Direct_ats`, expected one of `linkedin_dm`, `linkedin_jobs`, `linkedin_feed`, "
      "`verified_email`, `direct_ats`, `investor_network`, `staffing_partner`";
  const std::pair<std::string, std::string> rows[] = {
      {R"("direct_ats")", "=4"},
      {R"({"direct_ats":null})", "=4"},
      {R"({"staffing_partner":null})", "=6"},
      {R"({"direct_ats":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"direct_ats":null,"linkedin_dm":null})", "invalid value: map, expected map with a single key"},
      {R"("Direct_ats")", unknown},
      {R"({"Direct_ats":1})", unknown},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE("input: " + input);
    auto value = parse(input);
    ASSERT_TRUE(value.has_value());
    ValueSource source(*value);
    auto lane = decode_variant(source, kLanes);
    EXPECT_EQ(lane ? "=" + std::to_string(*lane) : lane.error(), expected);
  }
  EXPECT_EQ(
      msg::unknown_variant("x", std::span<const std::string_view>(kLanes.data(), 2)),
      "unknown variant `x`, expected `linkedin_dm` or `linkedin_jobs`"
  );
}

TEST(Decode, CommandArguments) {
  auto args = parse(R"({"input":)" + with_base("") + R"(,"empty":null,"bad":{"title":1}})");
  ASSERT_TRUE(args.has_value());
  auto ok = decode_arg<sample::Sample>(&*args, "save_sample", "input");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ("=" + sample::dump(*ok), kBaseDump);

  const Value not_object = Value::array();
  const std::pair<Result<sample::Sample>, std::string> rows[] = {
      {decode_arg<sample::Sample>(&*args, "save_sample", "setup"),
       "invalid args `setup` for command `save_sample`: command save_sample missing required key setup"},
      {decode_arg<sample::Sample>(&not_object, "save_sample", "input"),
       "invalid args `input` for command `save_sample`: command save_sample missing required key input"},
      {decode_arg<sample::Sample>(nullptr, "save_sample", "input"),
       "invalid args `input` for command `save_sample`: command save_sample expected a value for key input but the "
       "IPC call used a bytes payload"},
      {decode_arg<sample::Sample>(&*args, "save_sample", "empty"),
       "invalid args `empty` for command `save_sample`: invalid type: null, expected struct Sample"},
      {decode_arg<sample::Sample>(&*args, "save_sample", "bad"),
       "invalid args `bad` for command `save_sample`: invalid type: integer `1`, expected a string"},
      {decode_arg_with(
           &*args, "save_sample", "bad", [](const Value&) -> Result<sample::Sample> { return fail("own cause"); }
       ),
       "invalid args `bad` for command `save_sample`: own cause"},
  };
  for (const auto& [result, message] : rows) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), message);
  }
}

}  // namespace
}  // namespace tovrin::json

namespace tovrin::json {
namespace {

// Whatever the bytes, both front ends answer with a value or one positioned
// message, and never read outside the text (the sanitizers watch).
TEST(Decode, MangledTextNeverBreaksTheReader) {
  const std::string seed =
      R"({"id":"x","title":"T\u00e9\ud83d\ude00","minutes":7,"tags":["a","b"],"meta":{"k":[1,-2,3.5e1,true,null]},)"
      R"("items":[{"key":"k","rev":-3},["p",4]],"tokens":9})";
  const char alphabet[] = "{}[]:,\"\\u0e-+.9 tfnlx\xC3\xA9\xFF\n";
  std::uint32_t state = 12345;
  const auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + next() % 3); break;
        default: text.resize(at); break;
      }
    }
    SCOPED_TRACE("input: " + text);
    const auto value = parse(text);
    const auto typed = decode_text<sample::Sample>(text);
    if (!value) {
      EXPECT_NE(value.error().find(" at line "), std::string::npos);
    }
    if (!typed) {
      EXPECT_NE(typed.error().find(" at line "), std::string::npos);
    }
    if (typed) {
      EXPECT_TRUE(value.has_value());  // what decodes as a document is well-formed JSON
    }
  }
}

}  // namespace
}  // namespace tovrin::json

namespace tovrin::json {
namespace {

// The same table writes: every field in table order, nothing left out, and
// the generic Value holds exactly the members of the text.
TEST(FieldTable, WritesWhatItReads) {
  sample::Sample s;
  s.title = "T \"q\"\n";
  s.minutes = 65535;
  s.tags = {"b", "a"};
  s.meta = parse(R"({"z":1,"a":[null,2.5]})").value();
  s.items = {{"k", -3}, {"", 0}};
  s.tokens = 4294967295u;
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("i")}) {
    s.id = id;
    const std::string text = to_text(s);
    EXPECT_EQ(text, sample::dump(s));
    EXPECT_EQ(to_value(s), parse(text).value()) << text;
    auto back = decode_text<sample::Sample>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(sample::dump(*back), text);
  }

  sample::Stats stats{2.5, 7, {{"b", 1}, {"a", 2}}, {{"x", "y"}}, 255, -4, true};
  EXPECT_EQ(
      to_text(stats), R"({"confidence":2.5,"scanned":7,"counts":{"a":2,"b":1},"bindings":{"x":"y"},)"
                      R"("level":255,"delta":-4,"flag":true})"
  );
  EXPECT_EQ(to_value(stats), parse(to_text(stats)).value());

  const std::vector<std::optional<sample::Item>> list = {sample::Item{"a", 1}, std::nullopt};
  EXPECT_EQ(to_text(list), R"([{"key":"a","rev":1},null])");
  EXPECT_EQ(to_text(std::vector<sample::Item>{}), "[]");
}

TEST(FieldTable, LeavesOutAbsentMembersAndWritesDerivedOnes) {
  struct Case {
    sample::Sparse value;
    const char* text;
  };
  const Case cases[] = {
      {{"a", std::nullopt, std::nullopt}, R"({"name":"a","label":"<a>"})"},
      {{"a", "", std::nullopt}, R"({"name":"a","note":"","label":"<a>"})"},
      {{"a", std::nullopt, 0}, R"({"name":"a","label":"<a>","count":0})"},
      {{"b", "n", 3}, R"({"name":"b","note":"n","label":"<b>","count":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_text(c.value), c.text);
    EXPECT_EQ(to_value(c.value), parse(c.text).value());
    // The derived key is passed over when read, whatever it holds.
    std::string edited = c.text;
    edited.replace(edited.find("<"), 1, "[");
    auto back = decode_text<sample::Sparse>(edited);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(to_text(*back), c.text);
  }
  EXPECT_EQ(decode_text<sample::Sparse>(R"({"note":null})").error(), "missing field `name` at line 1 column 13");
  EXPECT_EQ(
      to_text(*decode_text<sample::Sparse>(R"({"name":"c","note":null,"count":null})")), R"({"name":"c","label":"<c>"})"
  );
}

}  // namespace
}  // namespace tovrin::json
