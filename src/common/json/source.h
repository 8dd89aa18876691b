#pragma once
// Where the decoder engine (decode.h) reads values from. Two front ends:
//
// - ValueSource walks a Value already built (command arguments, metadata
//   objects). Members come in ascending byte order of the key and a key
//   cannot repeat. Messages carry no position.
// - TextSource reads JSON text through the Reader, without building a Value.
//   Members come in the order of the text, a repeated known key is "duplicate
//   field", a positional form that is too long is "trailing characters" (or
//   "trailing comma"), and decode_text() adds " at line L column C".
//
// A decoder written against Source works with both. Every call reads the
// *next* value: the root first, then what begin_array/next_element or
// begin_object/next_key step into.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::json {

class Source {
 public:
  using Type = Reader::Type;
  virtual ~Source() = default;

  // The type of the next value, without reading it.
  virtual Result<Type> peek() = 0;

  // Each reads the next value when it has the type, else fails with
  // "invalid type: {description}, expected {expected}".
  virtual Result<std::string_view> string(std::string_view expected) = 0;  // valid until the next call
  virtual Result<bool> boolean(std::string_view expected) = 0;
  virtual Result<Number> number(std::string_view expected) = 0;
  virtual Status null(std::string_view expected) = 0;

  // Arrays: next_element() is true when an element follows, false once the
  // array has ended.
  virtual Status begin_array(std::string_view expected) = 0;
  virtual Result<bool> next_element() = 0;

  // Objects: next_key() is true with `key` set when a member follows (its
  // value is next), false once the object has ended.
  virtual Status begin_object(std::string_view expected) = 0;
  virtual Result<bool> next_key(std::string_view& key) = 0;

  virtual Status skip() = 0;          // the next value, unread
  virtual Result<Value> value() = 0;  // the next value, whole

  // "invalid type: {description of the next value}, expected {expected}";
  // a scalar is read to describe it, an array or object is not entered.
  virtual std::string invalid_type(std::string_view expected) = 0;

  // The positional form has had all `field_count` fields and next_element()
  // said another element follows: the refusal for the source.
  virtual std::string extra_element(std::size_t field_count) = 0;

  // Members in text order, repeats possible (TextSource), or sorted and
  // unique (ValueSource).
  virtual bool reads_text() const = 0;
};

class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root) : next_(&root) {}

  Result<Type> peek() override;
  Result<std::string_view> string(std::string_view expected) override;
  Result<bool> boolean(std::string_view expected) override;
  Result<Number> number(std::string_view expected) override;
  Status null(std::string_view expected) override;
  Status begin_array(std::string_view expected) override;
  Result<bool> next_element() override;
  Status begin_object(std::string_view expected) override;
  Result<bool> next_key(std::string_view& key) override;
  Status skip() override;
  Result<Value> value() override;
  std::string invalid_type(std::string_view expected) override;
  std::string extra_element(std::size_t field_count) override;
  bool reads_text() const override { return false; }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;             // arrays
    Value::const_iterator member;  // objects
  };
  const Value* next_;
  std::vector<Frame> frames_;
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : reader_(text) {}

  Result<Type> peek() override;
  Result<std::string_view> string(std::string_view expected) override;
  Result<bool> boolean(std::string_view expected) override;
  Result<Number> number(std::string_view expected) override;
  Status null(std::string_view expected) override;
  Status begin_array(std::string_view expected) override;
  Result<bool> next_element() override;
  Status begin_object(std::string_view expected) override;
  Result<bool> next_key(std::string_view& key) override;
  Status skip() override;
  Result<Value> value() override;
  std::string invalid_type(std::string_view expected) override;
  std::string extra_element(std::size_t field_count) override;
  bool reads_text() const override { return true; }

  Reader& reader() { return reader_; }

 private:
  Reader reader_;
};

}  // namespace tovrin::json
