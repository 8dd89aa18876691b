#include "common/json/source.h"

#include "common/json/messages.h"

namespace tovrin::json {

// --- ValueSource ------------------------------------------------------------

Result<Source::Type> ValueSource::peek() {
  switch (next_->type()) {
    case Value::value_t::boolean: return Type::boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return Type::number;
    case Value::value_t::string: return Type::string;
    case Value::value_t::array: return Type::array;
    case Value::value_t::object: return Type::object;
    default: return Type::null;
  }
}

Result<std::string_view> ValueSource::string(std::string_view expected) {
  if (!next_->is_string()) return fail(invalid_type(expected));
  return std::string_view(next_->get_ref<const Value::string_t&>());
}

Result<bool> ValueSource::boolean(std::string_view expected) {
  if (!next_->is_boolean()) return fail(invalid_type(expected));
  return next_->get_ref<const Value::boolean_t&>();
}

Result<Number> ValueSource::number(std::string_view expected) {
  if (!next_->is_number()) return fail(invalid_type(expected));
  return number_of(*next_);
}

Status ValueSource::null(std::string_view expected) {
  if (!next_->is_null()) return fail(invalid_type(expected));
  return {};
}

Status ValueSource::begin_array(std::string_view expected) {
  if (!next_->is_array()) return fail(invalid_type(expected));
  frames_.push_back({next_, 0, {}});
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& frame = frames_.back();
  const auto& items = frame.container->get_ref<const Value::array_t&>();
  if (frame.index == items.size()) {
    frames_.pop_back();
    return false;
  }
  next_ = &items[frame.index++];
  return true;
}

Status ValueSource::begin_object(std::string_view expected) {
  if (!next_->is_object()) return fail(invalid_type(expected));
  frames_.push_back({next_, 0, next_->cbegin()});
  return {};
}

Result<bool> ValueSource::next_key(std::string_view& key) {
  Frame& frame = frames_.back();
  if (frame.member == frame.container->cend()) {
    frames_.pop_back();
    return false;
  }
  key = frame.member.key();
  next_ = &frame.member.value();
  ++frame.member;
  return true;
}

Status ValueSource::skip() { return {}; }

Result<Value> ValueSource::value() { return *next_; }

std::string ValueSource::invalid_type(std::string_view expected) {
  return msg::invalid_type(describe(*next_), expected);
}

std::string ValueSource::extra_element(std::size_t) { return msg::too_many_elements(frames_.back().container->size()); }

// --- TextSource -------------------------------------------------------------

Result<Source::Type> TextSource::peek() { return reader_.peek(); }

Result<std::string_view> TextSource::string(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::string) return fail(invalid_type(expected));
  return reader_.read_string();
}

Result<bool> TextSource::boolean(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::boolean) return fail(invalid_type(expected));
  return reader_.read_bool();
}

Result<Number> TextSource::number(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::number) return fail(invalid_type(expected));
  return reader_.read_number();
}

Status TextSource::null(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::null) return fail(invalid_type(expected));
  return reader_.read_null();
}

Status TextSource::begin_array(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::array) return fail(invalid_type(expected));
  return reader_.begin_array();
}

Result<bool> TextSource::next_element() { return reader_.next_element(); }

Status TextSource::begin_object(std::string_view expected) {
  if (TRY(reader_.peek()) != Type::object) return fail(invalid_type(expected));
  return reader_.begin_object();
}

Result<bool> TextSource::next_key(std::string_view& key) { return reader_.next_member(key); }

Status TextSource::skip() { return reader_.skip_value(); }

Result<Value> TextSource::value() { return reader_.read_value(); }

std::string TextSource::invalid_type(std::string_view expected) {
  // A scalar is read whole to describe it (a malformed one reports its own
  // fault); an array or object is described by its first byte and not entered.
  auto type = reader_.peek();
  if (!type) return type.error();
  std::string description;
  switch (*type) {
    case Type::null: {
      if (auto r = reader_.read_null(); !r) return r.error();
      description = "null";
      break;
    }
    case Type::boolean: {
      auto r = reader_.read_bool();
      if (!r) return r.error();
      description = describe_bool(*r);
      break;
    }
    case Type::number: {
      auto r = reader_.read_number();
      if (!r) return r.error();
      description = describe(*r);
      break;
    }
    case Type::string: {
      auto r = reader_.read_string();
      if (!r) return r.error();
      description = describe_string(*r);
      break;
    }
    case Type::array: description = "sequence"; break;
    case Type::object: description = "map"; break;
  }
  return msg::invalid_type(description, expected);
}

std::string TextSource::extra_element(std::size_t) { return reader_.refuse_extra_element(); }

}  // namespace tovrin::json
