#pragma once
// The one JSON writer of the tree. It appends compact JSON (no white space)
// to a std::string and never throws (beyond std::bad_alloc).
//
// Form:
// - Strings: `"` and `\` get a backslash; U+0000..U+001F are written as
//   \b \t \n \f \r where such a short form exists, else \u00XX (lower-case
//   hex); everything else, "/" and non-ASCII included, as its UTF-8 bytes.
//   Bytes that are not UTF-8 are written as U+FFFD, so the output is always
//   valid UTF-8 (text from outside is checked before it gets here).
// - Integers in decimal. Doubles in the shortest form that reads back to the
//   same double (std::to_chars), with ".0" added to a whole number written
//   without exponent (1.0 stays 1.0); NaN and infinities, which JSON cannot
//   hold, are written as null.
// - A generic Value: objects with their keys in ascending byte order at
//   every level (the Value keeps them so), numbers by their kind.
//
// Writer places the "," and ":" itself: a fixed type's writer is a run of
// key()/value calls in declaration order:
//
//   Writer w(out);
//   w.begin_object();
//   w.key("id");     w.string(record.id);
//   w.key("dueAt");  w.optional_string(record.due_at);   // null when absent
//   w.end_object();
//
// With Escape::ascii every character outside ASCII in keys and strings (raw
// text included) is written as a lower-case "\u" escape instead, a pair of
// them above U+FFFF, so the output is pure ASCII: for readers that take
// their input in a legacy encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace tovrin::json {

enum class Escape { utf8, ascii };

class Writer {
 public:
  // Appends to `out` (whatever it already holds stays in front).
  explicit Writer(std::string& out, Escape escape = Escape::utf8) : out_(out), escape_(escape) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member's key; the value comes next.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view s);
  void optional_string(const std::optional<std::string>& s);  // null when absent
  void value(const Value& v);
  void string_list(std::span<const std::string> items);
  void integer_list(std::span<const std::int64_t> items);

  // Text that is already one whole compact JSON value.
  void raw(std::string_view json_text);

  std::string& buffer() { return out_; }

 private:
  void separate();

  std::string& out_;
  Escape escape_ = Escape::utf8;
  bool need_comma_ = false;
};

// Free forms of the same rules.
void write_string(std::string& out, std::string_view s);  // quoted and escaped
void write_number(std::string& out, double v);
void write_value(std::string& out, const Value& v);
std::string to_json(const Value& v);  // compact text of a Value
// Appends compact JSON text with its non-ASCII characters escaped as
// Escape::ascii writes them (outside strings JSON text is ASCII already).
void escape_non_ascii(std::string& out, std::string_view json_text);

}  // namespace tovrin::json
