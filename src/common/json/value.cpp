#include "common/json/value.h"

#include <charconv>
#include <cmath>

#include "common/json/writer.h"

namespace tovrin::json {
namespace {

void append_plain_decimal(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append(std::isnan(v) ? "NaN" : v < 0 ? "-inf" : "inf");
    return;
  }
  // The shortest digits that read back the same, from the scientific form
  // ("-1.7976931348623157e+308"), then placed without an exponent: digits
  // beyond the shortest ones are zeros, not the binary value's expansion.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold every double in this form
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (point >= count) {
    out.append(digits).append(static_cast<std::size_t>(point - count), '0').append(".0");
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  }
}

}  // namespace

Number Number::of_signed(std::int64_t v) {
  if (v >= 0) return of_unsigned(static_cast<std::uint64_t>(v));
  return {Kind::negative_int, 0, v, 0};
}

Number number_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_unsigned: return Number::of_unsigned(v.get_ref<const Value::number_unsigned_t&>());
    case Value::value_t::number_integer: return Number::of_signed(v.get_ref<const Value::number_integer_t&>());
    case Value::value_t::number_float: return Number::of_double(v.get_ref<const Value::number_float_t&>());
    default: return {};
  }
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::negative_int: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: {
      std::string out = "floating point `";
      append_plain_decimal(out, n.f);
      out.push_back('`');
      return out;
    }
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  write_string(out, s);
  return out;
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return describe_bool(v.get_ref<const Value::boolean_t&>());
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return describe(number_of(v));
    case Value::value_t::string: return describe_string(v.get_ref<const Value::string_t&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "null";
  }
  return "null";
}

std::string string_or_empty(const Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string scalar_text_or_empty(const Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number() || found->is_boolean()) return found->dump();
  return {};
}

}  // namespace tovrin::json
