#include "common/json/value.h"

#include "common/json/writer.h"

namespace tovrin::json {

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
      write_number(out, n.f);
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

}  // namespace tovrin::json
