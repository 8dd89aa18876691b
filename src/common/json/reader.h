#pragma once
// The one JSON pull parser of the tree, and the front end that builds a
// generic Value from text.
//
// Grammar is RFC 8259 with no extensions: no comments, no BOM (a leading
// U+FEFF is "expected value"), no NaN. Strings must be UTF-8 and are
// unescaped (surrogate pairs joined; \u0000 allowed). Arrays and objects may
// nest kMaxDepth (128) deep; one more level is "recursion limit exceeded".
// skip() is the exception: a value thrown away may nest to any depth, since
// it is walked without recursion and builds nothing.
//
// Failures carry the bare message of messages.h; the reader stays at the
// place where reading stopped, so position() gives the suffix. After a
// failure the reader must not be used further.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/messages.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::json {

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes consumed on that line
};

// Line and column of a byte offset into `text` (the offset counts as the
// number of bytes consumed).
Position position_at(std::string_view text, std::size_t offset);

// Parses one whole JSON document (white space around it allowed) into a
// Value. Objects keep their members sorted by key; when a key repeats, the
// last member wins. Whole numbers become number_unsigned (>= 0) or
// number_integer (< 0); every other number is number_float.
// Failure: the reader message with " at line L column C".
Result<Value> parse(std::string_view text);

class Reader {
 public:
  // What the next value is, from its first byte.
  enum class Type { null, boolean, number, string, array, object };

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and looks at the next value's first byte without
  // consuming it. EOF: "EOF while parsing a value"; any byte that cannot
  // start a value: "expected value".
  Result<Type> peek();

  // Each reads one value of its type; call after peek() named that type.
  Status read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  // The unescaped text; the view stays valid until the next call on this
  // reader (it points into the input when the string has no escapes).
  Result<std::string_view> read_string();

  // Arrays: begin_array() consumes "[" (call after peek() gave array), then
  // next_element() before each element: true when one follows (read it
  // next), false once "]" has been consumed.
  Status begin_array();
  Result<bool> next_element();

  // Objects: begin_object() consumes "{", then next_member(key) before each
  // member: true with `key` set and the ":" consumed (read the value next),
  // false once "}" has been consumed. `key` is valid like read_string()'s.
  Status begin_object();
  Result<bool> next_member(std::string_view& key);

  // Reads one whole value of any type and throws it away.
  Status skip_value();
  // Reads one whole value of any type into a Value (as parse() does).
  Result<Value> read_value();

  // After the document's value: only white space may be left, else
  // "trailing characters".
  Status finish();

  // After next_element() said true but the reader does not want another
  // element: reports "trailing characters" at the element's first byte.
  std::string refuse_extra_element();

  std::size_t offset() const { return pos_; }
  Position position() const { return position_at(text_, pos_); }
  std::string_view text() const { return text_; }

 private:
  std::unexpected<std::string> fault_at_next(std::string_view message);
  std::unexpected<std::string> fault_here(std::string_view message);
  void skip_ws();
  Status open_container();
  Status expect_ident(std::string_view rest);
  Result<std::string_view> read_escaped_string(std::size_t start, std::size_t i);
  Status read_escape(std::size_t& i);
  Result<std::uint32_t> read_hex4(std::size_t& i);
  Status skip_scalar(Type type);
  Result<Number> number_from_lexeme(std::size_t start, bool negative, bool whole);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool first_ = false;     // the open container has not had an element yet
  bool skipping_ = false;  // skip_value() is walking: no depth limit
  std::string scratch_;
};

}  // namespace tovrin::json
