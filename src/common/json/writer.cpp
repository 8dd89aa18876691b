#include "common/json/writer.h"

#include <charconv>
#include <cmath>

#include "common/json/utf8.h"

namespace tovrin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are: printable ASCII but '"' and '\\'.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = detail::utf8_sequence_length(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
  }
  out.push_back('"');
}

void write_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 32 bytes always hold the shortest form of a double
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  // A whole number keeps a fraction so that it reads back as floating point.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out.append("null"); return;
    case Value::value_t::boolean: out.append(v.get_ref<const Value::boolean_t&>() ? "true" : "false"); return;
    case Value::value_t::number_integer: out.append(std::to_string(v.get_ref<const Value::number_integer_t&>())); return;
    case Value::value_t::number_unsigned: out.append(std::to_string(v.get_ref<const Value::number_unsigned_t&>())); return;
    case Value::value_t::number_float: write_number(out, v.get_ref<const Value::number_float_t&>()); return;
    case Value::value_t::string: write_string(out, v.get_ref<const Value::string_t&>()); return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {  // std::map: ascending byte order
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded: out.append("null"); return;  // never produced by our reader
  }
  out.append("null");
}

std::string to_json(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

void Writer::separate() {
  if (need_comma_) out_.push_back(',');
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  separate();
  write_string(out_, k);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::null() {
  separate();
  out_.append("null");
  need_comma_ = true;
}

void Writer::boolean(bool b) {
  separate();
  out_.append(b ? "true" : "false");
  need_comma_ = true;
}

void Writer::integer(std::int64_t v) {
  separate();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t v) {
  separate();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
  need_comma_ = true;
}

void Writer::number(double v) {
  separate();
  write_number(out_, v);
  need_comma_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  write_string(out_, s);
  need_comma_ = true;
}

void Writer::optional_string(const std::optional<std::string>& s) {
  if (s) {
    string(*s);
  } else {
    null();
  }
}

void Writer::value(const Value& v) {
  separate();
  write_value(out_, v);
  need_comma_ = true;
}

void Writer::string_list(std::span<const std::string> items) {
  begin_array();
  for (const auto& item : items) string(item);
  end_array();
}

void Writer::integer_list(std::span<const std::int64_t> items) {
  begin_array();
  for (auto item : items) integer(item);
  end_array();
}

void Writer::raw(std::string_view json_text) {
  separate();
  out_.append(json_text);
  need_comma_ = true;
}

}  // namespace tovrin::json
