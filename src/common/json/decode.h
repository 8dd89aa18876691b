#pragma once
// The field-table engine: one table per record type drives its decoding,
// its written form (members in table order, which is declaration order) and
// its generic Value (for stores that keep members sorted).
//
//   struct Proof { std::string entity_kind; std::int64_t revision = 0; };
//
//   const json::StructSpec<Proof>& json_struct(json::Tag<Proof>) {   // found by ADL
//     static const json::StructSpec<Proof> spec("MigrationRecordProof", {
//         json::field<&Proof::entity_kind>("entityKind"),
//         json::field<&Proof::revision>("revision"),
//     });
//     return spec;
//   }
//
//   Result<Proof> a = json::decode<Proof>(value);      // a Value (arguments)
//   Result<Proof> b = json::decode_text<Proof>(text);  // a text document
//   std::string t = json::to_text(proof);              // {"entityKind":...,"revision":...}
//   Value v = json::to_value(proof);                   // the same members, sorted by key
//
// Rules (the same for every struct, from both front ends; messages.h):
// - Object form: members visited in the source's order; unknown keys are
//   skipped unread; the first member whose value does not fit ends decoding
//   with its message; a known key met twice (text only) is "duplicate field
//   `{first key}`"; afterwards the first absent required field in table order
//   is "missing field `{first key}`".
// - Positional form (an array): element i is field i. When the array ends
//   before field i, a defaulted field keeps its default and decoding goes on;
//   a required or optional field is "invalid length {i}, expected struct {T}
//   with {n} elements". Elements beyond the fields: "invalid length {len},
//   expected fewer elements in array" (Value) or "trailing characters" /
//   "trailing comma" (text); a table made with Length::exact says "invalid
//   length {len}, expected struct {T} with {n} elements" from both front
//   ends instead (after the closing "]" in text).
// - Anything else: "invalid type: {description}, expected struct {T}".
// - Presence: required (must be present), optional (absent reads as the
//   member's initial value, normally std::nullopt; null is accepted only when
//   the member type takes null, i.e. std::optional), defaulted (absent keeps
//   the member's initial value, so the default is the member initializer of
//   T; null is refused like any wrong type).
//
// Kinds follow from the member's C++ type; integers are range-checked, never
// converted, and a number with a fraction or exponent is never an integer:
//   std::string                "a string"
//   std::optional<X>           null, or X
//   bool                       "a boolean"
//   std::uint8_t ... uint32_t  "u8" "u16" "u32"
//   std::uint64_t              "usize"
//   std::int32_t, std::int64_t "i32" "i64"
//   double                     "f64" (a whole number is converted)
//   Value                      any value, kept unchanged
//   std::vector<X>             "a sequence", elements of kind X in order
//   std::map<std::string, X>   "a map", values of kind X (a repeated key: last wins)
//   a struct with json_struct(Tag<T>)            its table
//   a type with Status json_decode(Source&, T&)  that function (ADL)

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/messages.h"
#include "common/json/source.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/result.h"

namespace tovrin::json {

template <class T>
struct Tag {};

enum class Presence { required, optional, defaulted };
// The short names the field tables use.
inline constexpr Presence kOptional = Presence::optional;
inline constexpr Presence kDefault = Presence::defaulted;

// One row of a field table, type-erased so the engine is compiled once.
struct FieldSpec {
  std::string_view key;    // the name in messages and the written key
  std::string_view alias;  // a second accepted key, "" when none
  Presence presence = Presence::required;
  Status (*decode)(Source&, void* object) = nullptr;
  void (*write)(Writer&, const void* object) = nullptr;
  Value (*to_value)(const void* object) = nullptr;
  // Whether the member is written at all; null: always.
  bool (*written)(const void* object) = nullptr;
};

// How a positional form longer than the table is refused: as one with
// elements to spare (the common form), or by its length against the table's
// fixed one, for types whose positional form has exactly that many elements
// (receipts).
enum class Length { at_most, exact };

// The table of one struct type: its name in messages and its fields in
// declaration order (the positional order).
class StructShape {
 public:
  StructShape(std::string_view name, std::vector<FieldSpec> fields, Length length = Length::at_most);

  std::string_view name() const { return name_; }                  // "X"
  const std::string& expectation() const { return expectation_; }  // "struct X"
  const std::string& positional() const { return positional_; }    // "struct X with n elements"
  std::span<const FieldSpec> fields() const { return fields_; }
  Length length() const { return length_; }
  // The field a key names, or -1 (skip).
  int match(std::string_view key) const;

 private:
  std::string name_;
  std::string expectation_;
  std::string positional_;
  std::vector<FieldSpec> fields_;
  Length length_;
};

// Decodes the next value of `source` as the struct described by `shape`
// into `object` (an instance of that struct, already holding its defaults).
Status decode_struct(Source& source, const StructShape& shape, void* object);

// Writes `object` as one object, every field in table order; only a field
// made with omitted_when_absent may be left out.
void write_struct(Writer& w, const StructShape& shape, const void* object);
// The same members as a generic Value.
Value struct_to_value(const StructShape& shape, const void* object);

template <class T>
class StructSpec : public StructShape {
 public:
  using StructShape::StructShape;
};

template <class T>
Status decode(Source& source, T& out);
template <class T>
void write(Writer& w, const T& value);
template <class T>
Value to_value(const T& value);

namespace detail {
template <class M>
struct MemberTraits;
template <class C, class F>
struct MemberTraits<F C::*> {
  using Class = C;
  using Type = F;
};
template <auto Member>
Status decode_member(Source& source, void* object) {
  using Traits = MemberTraits<decltype(Member)>;
  return decode(source, static_cast<typename Traits::Class*>(object)->*Member);
}
template <auto Member>
void write_member(Writer& w, const void* object) {
  using Traits = MemberTraits<decltype(Member)>;
  write(w, static_cast<const typename Traits::Class*>(object)->*Member);
}
template <auto Member>
Value member_value(const void* object) {
  using Traits = MemberTraits<decltype(Member)>;
  return to_value(static_cast<const typename Traits::Class*>(object)->*Member);
}
template <auto Member>
bool member_present(const void* object) {
  using Traits = MemberTraits<decltype(Member)>;
  return (static_cast<const typename Traits::Class*>(object)->*Member).has_value();
}
template <class C>
struct ComputedTraits;
template <class C, class R>
struct ComputedTraits<R (C::*)() const> {
  using Class = C;
};
template <auto Function>
void write_computed(Writer& w, const void* object) {
  using Class = typename ComputedTraits<decltype(Function)>::Class;
  write(w, (static_cast<const Class*>(object)->*Function)());
}
template <auto Function>
Value computed_value(const void* object) {
  using Class = typename ComputedTraits<decltype(Function)>::Class;
  return to_value((static_cast<const Class*>(object)->*Function)());
}
inline Status skip_computed(Source& source, void*) { return source.skip(); }
}  // namespace detail

// A field decoded and written by the kind of its member type.
template <auto Member>
FieldSpec field(std::string_view key, Presence presence = Presence::required) {
  return {
      key, {}, presence, &detail::decode_member<Member>, &detail::write_member<Member>, &detail::member_value<Member>};
}
// A field with a second accepted key (for example "external_id" beside "externalId").
template <auto Member>
FieldSpec field(std::string_view key, std::string_view alias, Presence presence = Presence::required) {
  return {key,
          alias,
          presence,
          &detail::decode_member<Member>,
          &detail::write_member<Member>,
          &detail::member_value<Member>};
}
// An optional member whose key is left out of the written form, not written
// as null, while it holds nothing; absent reads as nothing.
template <auto Member>
FieldSpec omitted_when_absent(std::string_view key) {
  return {
      key,
      {},
      Presence::optional,
      &detail::decode_member<Member>,
      &detail::write_member<Member>,
      &detail::member_value<Member>,
      &detail::member_present<Member>};
}
// A key written from a const member function's result (a value derived from
// the other members); when read, its value is passed over, since it follows
// from them.
template <auto Function>
FieldSpec computed(std::string_view key) {
  return {
      key,
      {},
      Presence::defaulted,
      &detail::skip_computed,
      &detail::write_computed<Function>,
      &detail::computed_value<Function>};
}

// Integer and number kinds (also usable on their own in custom decoders).
Status decode_u8(Source& source, std::uint8_t& out);
Status decode_u16(Source& source, std::uint16_t& out);
Status decode_u32(Source& source, std::uint32_t& out);
Status decode_u64(Source& source, std::uint64_t& out);
Status decode_i32(Source& source, std::int32_t& out);
Status decode_i64(Source& source, std::int64_t& out);
Status decode_f64(Source& source, double& out);
Status decode_string(Source& source, std::string& out);
Status decode_bool(Source& source, bool& out);
Status decode_value(Source& source, Value& out);

// A unit-only enum: a string naming the variant, or an object with exactly
// one member, named so, whose value is null. Yields the variant's index.
//   other type              "invalid type: {}, expected string or map"
//   object of 0 or 2+ keys  "invalid value: map, expected map with a single key"
//   unknown name            "unknown variant `{}`, expected one of `a`, `b`, ..."
//   member value not null   "invalid type: {}, expected unit" (after the name)
Result<std::size_t> decode_variant(Source& source, std::span<const std::string_view> names);

template <class T>
concept TableDecoded = requires {
  { json_struct(Tag<T>{}) } -> std::convertible_to<const StructSpec<T>&>;
};
template <class T>
concept HookDecoded = requires(Source& s, T& v) {
  { json_decode(s, v) } -> std::same_as<Status>;
};

template <class T>
struct Codec {
  static Status decode(Source& source, T& out) {
    if constexpr (HookDecoded<T>) {
      return json_decode(source, out);
    } else if constexpr (TableDecoded<T>) {
      return decode_struct(source, json_struct(Tag<T>{}), &out);
    } else {
      static_assert(
          sizeof(T) == 0, "no JSON decoder for this type: give it json_struct(Tag<T>) or json_decode(Source&, T&)"
      );
    }
  }
};

template <>
struct Codec<std::string> {
  static Status decode(Source& s, std::string& v) { return decode_string(s, v); }
};
template <>
struct Codec<bool> {
  static Status decode(Source& s, bool& v) { return decode_bool(s, v); }
};
template <>
struct Codec<std::uint8_t> {
  static Status decode(Source& s, std::uint8_t& v) { return decode_u8(s, v); }
};
template <>
struct Codec<std::uint16_t> {
  static Status decode(Source& s, std::uint16_t& v) { return decode_u16(s, v); }
};
template <>
struct Codec<std::uint32_t> {
  static Status decode(Source& s, std::uint32_t& v) { return decode_u32(s, v); }
};
template <>
struct Codec<std::uint64_t> {
  static Status decode(Source& s, std::uint64_t& v) { return decode_u64(s, v); }
};
template <>
struct Codec<std::int32_t> {
  static Status decode(Source& s, std::int32_t& v) { return decode_i32(s, v); }
};
template <>
struct Codec<std::int64_t> {
  static Status decode(Source& s, std::int64_t& v) { return decode_i64(s, v); }
};
template <>
struct Codec<double> {
  static Status decode(Source& s, double& v) { return decode_f64(s, v); }
};
template <>
struct Codec<Value> {
  static Status decode(Source& s, Value& v) { return decode_value(s, v); }
};

template <class X>
struct Codec<std::optional<X>> {
  static Status decode(Source& source, std::optional<X>& out) {
    if (TRY(source.peek()) == Source::Type::null) {
      TRY(source.null(""));
      out.reset();
      return {};
    }
    return Codec<X>::decode(source, out.emplace());
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static Status decode(Source& source, std::vector<X>& out) {
    out.clear();
    TRY(source.begin_array(msg::kExpectSequence));
    while (TRY(source.next_element())) TRY(Codec<X>::decode(source, out.emplace_back()));
    return {};
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static Status decode(Source& source, std::map<std::string, X>& out) {
    out.clear();
    TRY(source.begin_object(msg::kExpectMap));
    std::string_view key;
    while (TRY(source.next_key(key))) {
      X item{};
      std::string name(key);  // the key view ends with the next read
      TRY(Codec<X>::decode(source, item));
      out.insert_or_assign(std::move(name), std::move(item));
    }
    return {};
  }
};

template <class T>
Status decode(Source& source, T& out) {
  return Codec<T>::decode(source, out);
}

// Decodes a Value already built (no position in messages).
template <class T>
Result<T> decode(const Value& value) {
  ValueSource source(value);
  T out{};
  TRY(decode(source, out));
  return out;
}

// Decodes one whole text document: white space around the value allowed,
// anything else after it is "trailing characters". Every failure ends with
// " at line L column C".
Status finish_text(TextSource& source, Status decoded);

template <class T>
Result<T> decode_text(std::string_view text) {
  TextSource source(text);
  T out{};
  TRY(finish_text(source, decode(source, out)));
  return out;
}

// --- Writing ------------------------------------------------------------
// The written form of a value, compact: texts, booleans and numbers as
// themselves, a generic Value with its keys in ascending byte order, a list
// as an array in list order, a map as an object in ascending key order, an
// absent optional as null, a struct with a
// field table as an object with every field in table order, and any other
// type through its own `void write_json(Writer&, const T&)` (argument
// lookup; a type's own overload also wins over its table where its format
// differs).
//
// to_value gives the same as a generic Value (members sorted by key); a type
// without a table supplies `Value json_value(const T&)` (argument lookup).
namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class X>
inline constexpr bool is_optional<std::optional<X>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class X>
inline constexpr bool is_vector<std::vector<X>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class X>
inline constexpr bool is_map<std::map<std::string, X>> = true;
template <class T>
inline constexpr bool is_scalar =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, double>;
}  // namespace detail

template <class T>
requires TableDecoded<T>
void write_json(Writer& w, const T& value) { write_struct(w, json_struct(Tag<T>{}), &value); }

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.number(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (detail::is_optional<T>) {
    if (value)
      write(w, *value);
    else
      w.null();
  } else if constexpr (detail::is_vector<T>) {
    w.begin_array();
    for (const auto& item : value) write(w, item);
    w.end_array();
  } else if constexpr (detail::is_map<T>) {
    w.begin_object();
    for (const auto& [key, item] : value) {
      w.key(key);
      write(w, item);
    }
    w.end_object();
  } else {
    write_json(w, value);
  }
}

template <class T>
Value to_value(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (detail::is_scalar<T>) {
    return Value(value);
  } else if constexpr (detail::is_optional<T>) {
    return value ? to_value(*value) : Value(nullptr);
  } else if constexpr (detail::is_vector<T>) {
    Value::array_t items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(to_value(item));
    return Value(std::move(items));
  } else if constexpr (detail::is_map<T>) {
    Value::object_t members;
    for (const auto& [key, item] : value) members.insert_or_assign(key, to_value(item));
    return Value(std::move(members));
  } else if constexpr (TableDecoded<T>) {
    return struct_to_value(json_struct(Tag<T>{}), &value);
  } else {
    return json_value(value);
  }
}

// The compact text of one value.
namespace detail {
// The most a list's text is sized for in advance; past it the text grows.
inline constexpr std::size_t kMaxPresizedText = std::size_t{64} << 20;
}  // namespace detail

template <class T>
std::string to_text(const T& value) {
  std::string out;
  Writer w(out);
  if constexpr (detail::is_vector<T>) {
    // A list is sized from its first item, with an eighth to spare: grown
    // from a small buffer, a list of many megabytes is copied over and over.
    w.begin_array();
    bool first = true;
    for (const auto& item : value) {
      write(w, item);
      if (first) out.reserve(std::min(detail::kMaxPresizedText, out.size() * value.size() / 8 * 9 + 2));
      first = false;
    }
    w.end_array();
  } else {
    out.reserve(128);  // room for a small object
    write(w, value);
  }
  return out;
}

// --- Command arguments --------------------------------------------------
// `args` is the invocation's argument value, or nullptr when the call carried
// raw bytes instead of JSON.
//   not an object / key absent  "command {command} missing required key {key}"
//   raw bytes                   "command {command} expected a value for key {key} but the IPC call used a bytes
//   payload"
// These are the bare causes; decode_arg wraps every failure in
// "invalid args `{key}` for command `{command}`: {cause}".
Result<const Value*> find_arg(const Value* args, std::string_view command, std::string_view key);

template <class T>
Result<T> decode_arg(const Value* args, std::string_view command, std::string_view key) {
  auto wrap = [&](const std::string& cause) { return fail(msg::invalid_args(key, command, cause)); };
  auto found = find_arg(args, command, key);
  if (!found) return wrap(found.error());
  auto decoded = decode<T>(**found);
  if (!decoded) return wrap(decoded.error());
  return decoded;
}

// The same with a decoder of one's own: Result<T> decoder(const Value&).
template <class F>
auto decode_arg_with(const Value* args, std::string_view command, std::string_view key, F&& decoder)
    -> decltype(decoder(std::declval<const Value&>())) {
  auto found = find_arg(args, command, key);
  if (!found) return fail(msg::invalid_args(key, command, found.error()));
  auto decoded = decoder(**found);
  if (!decoded) return fail(msg::invalid_args(key, command, decoded.error()));
  return decoded;
}

}  // namespace tovrin::json
