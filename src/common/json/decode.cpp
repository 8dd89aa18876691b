#include "common/json/decode.h"

#include <bitset>
#include <limits>
#include <stdexcept>

namespace tovrin::json {
namespace {

constexpr std::size_t kMaxFields = 256;

// A whole number within [0, max]: out of range is an invalid value, a
// floating-point number an invalid type (never converted).
Result<std::uint64_t> unsigned_within(Source& source, std::uint64_t max, std::string_view expected) {
  const Number n = TRY(source.number(expected));
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u <= max) return n.u;
      return fail(msg::invalid_value(describe(n), expected));
    case Number::Kind::negative_int: return fail(msg::invalid_value(describe(n), expected));
    case Number::Kind::floating: break;
  }
  return fail(msg::invalid_type(describe(n), expected));
}

Result<std::int64_t> signed_within(Source& source, std::int64_t min, std::int64_t max, std::string_view expected) {
  const Number n = TRY(source.number(expected));
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
      return fail(msg::invalid_value(describe(n), expected));
    case Number::Kind::negative_int:
      if (n.i >= min) return n.i;
      return fail(msg::invalid_value(describe(n), expected));
    case Number::Kind::floating: break;
  }
  return fail(msg::invalid_type(describe(n), expected));
}

}  // namespace

StructShape::StructShape(std::string_view name, std::vector<FieldSpec> fields, Length length)
    : name_(name),
      expectation_(msg::struct_expectation(name)),
      positional_(msg::positional_expectation(name, fields.size())),
      fields_(std::move(fields)),
      length_(length) {
  if (fields_.size() > kMaxFields)
    throw std::logic_error("a JSON struct table holds at most " + std::to_string(kMaxFields) + " fields");
}

int StructShape::match(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& f = fields_[i];
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return static_cast<int>(i);
  }
  return -1;
}

Status decode_struct(Source& source, const StructShape& shape, void* object) {
  const auto fields = shape.fields();
  const Source::Type type = TRY(source.peek());
  if (type == Source::Type::object) {
    TRY(source.begin_object(shape.expectation()));
    std::bitset<kMaxFields> seen;
    std::string_view key;
    while (TRY(source.next_key(key))) {
      const int index = shape.match(key);
      if (index < 0) {
        TRY(source.skip());
        continue;
      }
      const FieldSpec& field = fields[static_cast<std::size_t>(index)];
      if (seen[static_cast<std::size_t>(index)]) return fail(msg::duplicate_field(field.key));
      seen[static_cast<std::size_t>(index)] = true;
      TRY(field.decode(source, object));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::required) return fail(msg::missing_field(fields[i].key));
    }
    return {};
  }
  if (type == Source::Type::array) {
    TRY(source.begin_array(shape.expectation()));
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!ended && !TRY(source.next_element())) ended = true;
      if (ended) {
        if (fields[i].presence == Presence::defaulted) continue;
        return fail(msg::invalid_length(i, shape.positional()));
      }
      TRY(fields[i].decode(source, object));
    }
    if (ended || !TRY(source.next_element())) return {};
    if (shape.length() == Length::at_most) return fail(source.extra_element(fields.size()));
    // The message names the whole length: read the rest of the array.
    std::size_t length = fields.size();
    do {
      TRY(source.skip());
      ++length;
    } while (TRY(source.next_element()));
    return fail(msg::invalid_length(length, shape.positional()));
  }
  return fail(source.invalid_type(shape.expectation()));
}

void write_struct(Writer& w, const StructShape& shape, const void* object) {
  w.begin_object();
  for (const FieldSpec& field : shape.fields()) {
    if (field.written != nullptr && !field.written(object)) continue;
    w.key(field.key);
    field.write(w, object);
  }
  w.end_object();
}

Value struct_to_value(const StructShape& shape, const void* object) {
  Value::object_t members;
  for (const FieldSpec& field : shape.fields()) {
    if (field.written != nullptr && !field.written(object)) continue;
    members.insert_or_assign(std::string(field.key), field.to_value(object));
  }
  return Value(std::move(members));
}

Status decode_u8(Source& source, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(TRY(unsigned_within(source, 0xFF, "u8")));
  return {};
}

Status decode_u16(Source& source, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(TRY(unsigned_within(source, 0xFFFF, "u16")));
  return {};
}

Status decode_u32(Source& source, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(TRY(unsigned_within(source, 0xFFFFFFFF, "u32")));
  return {};
}

Status decode_u64(Source& source, std::uint64_t& out) {
  out = TRY(unsigned_within(source, std::numeric_limits<std::uint64_t>::max(), "usize"));
  return {};
}

Status decode_i32(Source& source, std::int32_t& out) {
  out = static_cast<std::int32_t>(TRY(
      signed_within(source, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32")
  ));
  return {};
}

Status decode_i64(Source& source, std::int64_t& out) {
  out = TRY(
      signed_within(source, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64")
  );
  return {};
}

Status decode_f64(Source& source, double& out) {
  const Number n = TRY(source.number("f64"));
  switch (n.kind) {
    case Number::Kind::unsigned_int: out = static_cast<double>(n.u); break;
    case Number::Kind::negative_int: out = static_cast<double>(n.i); break;
    case Number::Kind::floating: out = n.f; break;
  }
  return {};
}

Status decode_string(Source& source, std::string& out) {
  out.assign(TRY(source.string(msg::kExpectString)));
  return {};
}

Status decode_bool(Source& source, bool& out) {
  out = TRY(source.boolean(msg::kExpectBool));
  return {};
}

Status decode_value(Source& source, Value& out) {
  out = TRY(source.value());
  return {};
}

Result<std::size_t> decode_variant(Source& source, std::span<const std::string_view> names) {
  const auto index_of = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return fail(msg::unknown_variant(name, names));
  };
  const Source::Type type = TRY(source.peek());
  if (type == Source::Type::string) return index_of(TRY(source.string(msg::kExpectStringOrMap)));
  if (type != Source::Type::object) return fail(source.invalid_type(msg::kExpectStringOrMap));
  const Value object = TRY(source.value());
  const auto& members = object.get_ref<const Value::object_t&>();
  if (members.size() != 1) return fail(std::string(msg::kMapWithSingleKey));
  const auto& [name, content] = *members.begin();
  const std::size_t index = TRY(index_of(name));
  if (!content.is_null()) return fail(msg::invalid_type(describe(content), msg::kExpectUnit));
  return index;
}

Status finish_text(TextSource& source, Status decoded) {
  Reader& reader = source.reader();
  if (decoded) decoded = reader.finish();
  if (!decoded) {
    const Position p = reader.position();
    return fail(msg::with_position(decoded.error(), p.line, p.column));
  }
  return {};
}

Result<const Value*> find_arg(const Value* args, std::string_view command, std::string_view key) {
  if (args == nullptr) return fail(msg::bytes_payload(command, key));
  if (!args->is_object()) return fail(msg::missing_required_key(command, key));
  const auto& members = args->get_ref<const Value::object_t&>();
  const auto it = members.find(key);
  if (it == members.end()) return fail(msg::missing_required_key(command, key));
  return &it->second;
}

}  // namespace tovrin::json
