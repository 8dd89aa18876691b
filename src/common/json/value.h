#pragma once
// The generic JSON value of the tree and the words used to describe a value
// in decoding messages.
//
// `Value` is nlohmann::json with its default std::map objects, so members are
// always kept sorted in ascending byte order of the key and each key occurs
// once. Build values from text only through json::parse (reader.h): it keeps
// whole numbers apart from floating-point ones the way our decoders need.
// Never read numbers with get<uint16_t>() and friends: they convert silently;
// decode through decode.h instead.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrin::json {

using Value = nlohmann::json;

// A JSON number as the reader classifies it. Every number written with a
// fraction or an exponent is floating point (5.0 included), and so is a whole
// number outside the 64-bit ranges; "-0" is the floating-point -0.0.
struct Number {
  enum class Kind { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // when unsigned_int
  std::int64_t i = 0;   // when negative_int (always < 0)
  double f = 0;         // when floating

  static Number of_unsigned(std::uint64_t v) { return {Kind::unsigned_int, v, 0, 0}; }
  static Number of_signed(std::int64_t v);  // non-negative values become unsigned_int
  static Number of_double(double v) { return {Kind::floating, 0, 0, v}; }
};

// The number held by a numeric Value (number_integer >= 0 counts as unsigned).
Number number_of(const Value& v);

// Description of a value for "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}":
//   null | boolean `true` | integer `-5` | floating point `2.5` |
//   string "a\"b" | sequence | map
// A floating-point number is written in its shortest decimal form that
// reads back the same, never with an exponent, with ".0" when it is whole:
// `1000000000000000.0`, `0.0001`.
std::string describe(const Value& v);
std::string describe(const Number& n);
std::string describe_string(std::string_view s);
std::string describe_bool(bool b);

// A member of an object read as text, "" when there is none to read. Both
// take any Value: one that is no object has no members. What a caller does
// with the text (trimming, cutting, telling "" from absent) it does itself,
// where the reader sees it.
//
// string_or_empty: the member when it is a JSON string; "" when it is
// absent or of any other type (a number, a boolean, null, a list, an object).
std::string string_or_empty(const Value& object, std::string_view key);
// scalar_text_or_empty: a string as itself; a number or a boolean as
// Value::dump writes it ("12", "-3", "2.5", "1000000.0", "1e+16", "true");
// "" when the member is absent, null, a list or an object.
std::string scalar_text_or_empty(const Value& object, std::string_view key);

}  // namespace tovrin::json
