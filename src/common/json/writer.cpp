#include "common/json/writer.h"

#include <charconv>
#include <cmath>

#include "common/json/utf8.h"

namespace tovrin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are: printable ASCII but '"' and '\\'.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_u_escape(std::string& out, unsigned unit) {
  const char esc[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(esc, sizeof esc);
}

// The code point of the well-formed sequence of `n` bytes at s[i], as one
// "\u" escape or, above U+FFFF, a surrogate pair of them.
void append_code_point_escape(std::string& out, std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[i + k])); };
  unsigned cp = 0;
  if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (n == 4) cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

}  // namespace

static void write_string_as(std::string& out, std::string_view s, Escape escape);
static void write_value_as(std::string& out, const Value& v, Escape escape);

void write_string(std::string& out, std::string_view s) { write_string_as(out, s, Escape::utf8); }
void write_value(std::string& out, const Value& v) { write_value_as(out, v, Escape::utf8); }

void escape_non_ascii(std::string& out, std::string_view json_text) {
  std::size_t i = 0;
  while (i < json_text.size()) {
    std::size_t run = i;
    while (run < json_text.size() && static_cast<unsigned char>(json_text[run]) < 0x80) ++run;
    out.append(json_text.data() + i, run - i);
    i = run;
    if (i == json_text.size()) break;
    const std::size_t n = detail::utf8_sequence_length(json_text, i);
    if (n == 0) {
      append_u_escape(out, 0xFFFD);
      ++i;
    } else {
      append_code_point_escape(out, json_text, i, n);
      i += n;
    }
  }
}

static void write_string_as(std::string& out, std::string_view s, Escape escape) {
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
        if (escape == Escape::ascii) {
          append_u_escape(out, 0xFFFD);
        } else {
          out.append("\xEF\xBF\xBD");
        }
        ++i;
      } else {
        if (escape == Escape::ascii) {
          append_code_point_escape(out, s, i, n);
        } else {
          out.append(s.data() + i, n);
        }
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

static void write_value_as(std::string& out, const Value& v, Escape escape) {
  switch (v.type()) {
    case Value::value_t::null: out.append("null"); return;
    case Value::value_t::boolean: out.append(v.get_ref<const Value::boolean_t&>() ? "true" : "false"); return;
    case Value::value_t::number_integer:
      out.append(std::to_string(v.get_ref<const Value::number_integer_t&>()));
      return;
    case Value::value_t::number_unsigned:
      out.append(std::to_string(v.get_ref<const Value::number_unsigned_t&>()));
      return;
    case Value::value_t::number_float: write_number(out, v.get_ref<const Value::number_float_t&>()); return;
    case Value::value_t::string: write_string_as(out, v.get_ref<const Value::string_t&>(), escape); return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value_as(out, item, escape);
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
        write_string_as(out, key, escape);
        out.push_back(':');
        write_value_as(out, item, escape);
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
  write_string_as(out_, k, escape_);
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
  write_string_as(out_, s, escape_);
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
  write_value_as(out_, v, escape_);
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
  if (escape_ == Escape::ascii) {
    escape_non_ascii(out_, json_text);
  } else {
    out_.append(json_text);
  }
  need_comma_ = true;
}

}  // namespace tovrin::json
