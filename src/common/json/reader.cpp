#include "common/json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/json/utf8.h"

namespace tovrin::json {
namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string's fast scan stops at: '"', '\\', control characters, non-ASCII.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return t;
}();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Position position_at(std::string_view text, std::size_t offset) {
  Position p;
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  Status done = value ? reader.finish() : Status(std::unexpected(value.error()));
  if (!done) {
    const Position p = reader.position();
    return fail(msg::with_position(done.error(), p.line, p.column));
  }
  return value;
}

// A fault shown by the byte at pos_: that byte counts as consumed.
std::unexpected<std::string> Reader::fault_at_next(std::string_view message) {
  if (pos_ < text_.size()) ++pos_;
  return std::unexpected<std::string>(std::string(message));
}

std::unexpected<std::string> Reader::fault_here(std::string_view message) {
  return std::unexpected<std::string>(std::string(message));
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

Result<Reader::Type> Reader::peek() {
  skip_ws();
  if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingValue);
  switch (text_[pos_]) {
    case 'n': return Type::null;
    case 't':
    case 'f': return Type::boolean;
    case '"': return Type::string;
    case '[': return Type::array;
    case '{': return Type::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Type::number;
    default: return fault_at_next(msg::kExpectedValue);
  }
}

Status Reader::expect_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingValue);
    if (text_[pos_++] != c) return fault_here(msg::kExpectedIdent);
  }
  return {};
}

Status Reader::read_null() {
  ++pos_;  // 'n'
  return expect_ident("ull");
}

Result<bool> Reader::read_bool() {
  const bool value = text_[pos_++] == 't';
  TRY(expect_ident(value ? "rue" : "alse"));
  return value;
}

Result<Number> Reader::read_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == n) return fault_here(msg::kEofWhileParsingValue);
  const char lead = text_[pos_++];
  if (lead == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return fault_at_next(msg::kInvalidNumber);
  } else if (is_digit(lead)) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fault_here(msg::kInvalidNumber);
  }
  bool whole = true;
  if (pos_ < n && text_[pos_] == '.') {
    whole = false;
    ++pos_;
    if (pos_ == n) return fault_here(msg::kEofWhileParsingValue);
    if (!is_digit(text_[pos_])) return fault_at_next(msg::kInvalidNumber);
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    whole = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == n) return fault_here(msg::kEofWhileParsingValue);
    if (!is_digit(text_[pos_++])) return fault_here(msg::kInvalidNumber);
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return number_from_lexeme(start, negative, whole);
}

Result<Number> Reader::number_from_lexeme(std::size_t start, bool negative, bool whole) {
  const std::string_view lexeme = text_.substr(start, pos_ - start);
  if (whole) {
    std::uint64_t magnitude = 0;
    const char* digits = lexeme.data() + (negative ? 1 : 0);
    const auto [end, ec] = std::from_chars(digits, lexeme.data() + lexeme.size(), magnitude);
    (void)end;
    if (ec == std::errc()) {
      if (!negative) return Number::of_unsigned(magnitude);
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // -9223372036854775808
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        return Number::of_signed(
            magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude)
        );
      }
      // "-0" and whole numbers below the 64-bit range read as floating point.
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Either too large (a fault) or too small to be told from zero. The
    // decimal exponent of the leading digit tells which.
    long long exponent = 0;
    const std::size_t e = lexeme.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::size_t k = e + 1;
      const bool minus = lexeme[k] == '-';
      if (lexeme[k] == '+' || lexeme[k] == '-') ++k;
      for (; k < lexeme.size(); ++k) {
        if (exponent < 100000) exponent = exponent * 10 + (lexeme[k] - '0');
      }
      if (minus) exponent = -exponent;
    }
    const std::string_view mantissa =
        lexeme.substr(negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
    const std::size_t point = mantissa.find('.');
    const std::string_view integer_part = mantissa.substr(0, point);
    long long lead = 0;
    const std::size_t nonzero = integer_part.find_first_not_of('0');
    if (nonzero != std::string_view::npos) {
      lead = static_cast<long long>(integer_part.size() - nonzero) - 1;
    } else if (point != std::string_view::npos) {
      const std::string_view fraction = mantissa.substr(point + 1);
      const std::size_t first = fraction.find_first_not_of('0');
      lead = first == std::string_view::npos ? -100000 : -static_cast<long long>(first) - 1;
    }
    if (lead + exponent > 0) return fault_here(msg::kNumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(value)) {
    return fault_here(msg::kNumberOutOfRange);
  }
  return Number::of_double(value);
}

Result<std::string_view> Reader::read_string() {
  const std::size_t start = ++pos_;  // past '"'
  std::size_t i = start;
  const std::size_t n = text_.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (!kStringStop[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      pos_ = i + 1;
      return text_.substr(start, i - start);
    }
    if (c == '\\') return read_escaped_string(start, i);
    if (c < 0x20) {
      pos_ = i + 1;
      return fault_here(msg::kControlCharacter);
    }
    const std::size_t len = detail::utf8_sequence_length(text_, i);
    if (len == 0) {
      pos_ = i + 1;
      return fault_here(msg::kInvalidUnicodeCodePoint);
    }
    i += len;
  }
  pos_ = n;
  return fault_here(msg::kEofWhileParsingString);
}

// The slow path, once a backslash is met: the text is unescaped into scratch_.
Result<std::string_view> Reader::read_escaped_string(std::size_t start, std::size_t i) {
  scratch_.assign(text_.data() + start, i - start);
  const std::size_t n = text_.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (!kStringStop[c]) {
      std::size_t run = i + 1;
      while (run < n && !kStringStop[static_cast<unsigned char>(text_[run])]) ++run;
      scratch_.append(text_.data() + i, run - i);
      i = run;
      continue;
    }
    if (c == '"') {
      pos_ = i + 1;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      TRY(read_escape(i));
      continue;
    }
    if (c < 0x20) {
      pos_ = i + 1;
      return fault_here(msg::kControlCharacter);
    }
    const std::size_t len = detail::utf8_sequence_length(text_, i);
    if (len == 0) {
      pos_ = i + 1;
      return fault_here(msg::kInvalidUnicodeCodePoint);
    }
    scratch_.append(text_.data() + i, len);
    i += len;
  }
  pos_ = n;
  return fault_here(msg::kEofWhileParsingString);
}

Result<std::uint32_t> Reader::read_hex4(std::size_t& i) {
  if (text_.size() - i < 4) {
    pos_ = text_.size();
    return fault_here(msg::kEofWhileParsingString);
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(text_[i++]);
    if (d < 0) {
      pos_ = i;
      return fault_here(msg::kInvalidEscape);
    }
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// i is at a backslash inside a string; on return it is past the escape.
Status Reader::read_escape(std::size_t& i) {
  const std::size_t n = text_.size();
  ++i;
  if (i == n) {
    pos_ = n;
    return fault_here(msg::kEofWhileParsingString);
  }
  const char e = text_[i++];
  switch (e) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: pos_ = i; return fault_here(msg::kInvalidEscape);
  }
  std::uint32_t cp = TRY(read_hex4(i));
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    pos_ = i;
    return fault_here(msg::kLoneLeadingSurrogate);
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (i == n) {
        pos_ = n;
        return fault_here(msg::kEofWhileParsingString);
      }
      if (text_[i] != want) {
        pos_ = i + 1;
        return fault_here(msg::kUnexpectedEndOfHexEscape);
      }
      ++i;
    }
    const std::uint32_t low = TRY(read_hex4(i));
    if (low < 0xDC00 || low > 0xDFFF) {
      pos_ = i;
      return fault_here(msg::kLoneLeadingSurrogate);
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return {};
}

Status Reader::open_container() {
  if (!skipping_ && depth_ >= msg::kMaxDepth) return fault_at_next(msg::kRecursionLimitExceeded);
  ++depth_;
  ++pos_;
  first_ = true;
  return {};
}

Status Reader::begin_array() { return open_container(); }
Status Reader::begin_object() { return open_container(); }

Result<bool> Reader::next_element() {
  skip_ws();
  if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingList);
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return fault_at_next(msg::kExpectedListCommaOrEnd);
  ++pos_;
  skip_ws();
  if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingValue);
  if (text_[pos_] == ']') return fault_at_next(msg::kTrailingComma);
  return true;
}

Result<bool> Reader::next_member(std::string_view& key) {
  skip_ws();
  if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingObject);
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) {
    first_ = false;
  } else {
    if (c != ',') return fault_at_next(msg::kExpectedObjectCommaOrEnd);
    ++pos_;
    skip_ws();
    if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingValue);
    c = text_[pos_];
    if (c == '}') return fault_at_next(msg::kTrailingComma);
  }
  if (c != '"') return fault_at_next(msg::kKeyMustBeAString);
  key = TRY(read_string());
  skip_ws();
  if (pos_ == text_.size()) return fault_here(msg::kEofWhileParsingObject);
  if (text_[pos_] != ':') return fault_at_next(msg::kExpectedColon);
  ++pos_;
  return true;
}

Status Reader::skip_scalar(Type type) {
  switch (type) {
    case Type::null: return read_null();
    case Type::boolean: TRY(read_bool()); return {};
    case Type::number: TRY(read_number()); return {};
    case Type::string: TRY(read_string()); return {};
    case Type::array:
    case Type::object: break;
  }
  return {};
}

Status Reader::skip_value() {
  // Walks without recursion, so a thrown-away value may nest to any depth.
  const bool was_skipping = skipping_;
  skipping_ = true;
  std::string open;  // '[' or '{' per level entered here
  std::string_view key;
  for (;;) {
    const Type type = TRY(peek());
    if (type == Type::array || type == Type::object) {
      TRY(open_container());
      open.push_back(type == Type::array ? '[' : '{');
    } else {
      TRY(skip_scalar(type));
    }
    bool more = false;
    while (!open.empty()) {
      more = open.back() == '[' ? TRY(next_element()) : TRY(next_member(key));
      if (more) break;
      open.pop_back();
    }
    if (!more) break;
  }
  skipping_ = was_skipping;
  return {};
}

Result<Value> Reader::read_value() {
  switch (TRY(peek())) {
    case Type::null: TRY(read_null()); return Value(nullptr);
    case Type::boolean: return Value(TRY(read_bool()));
    case Type::number: {
      const Number num = TRY(read_number());
      switch (num.kind) {
        case Number::Kind::unsigned_int: return Value(num.u);
        case Number::Kind::negative_int: return Value(num.i);
        case Number::Kind::floating: return Value(num.f);
      }
      return Value(nullptr);
    }
    case Type::string: return Value(std::string(TRY(read_string())));
    case Type::array: {
      TRY(begin_array());
      Value out = Value::array();
      auto& items = out.get_ref<Value::array_t&>();
      while (TRY(next_element())) items.push_back(TRY(read_value()));
      return out;
    }
    case Type::object: {
      TRY(begin_object());
      Value out = Value::object();
      auto& members = out.get_ref<Value::object_t&>();
      std::string_view key;
      while (TRY(next_member(key))) {
        std::string name(key);
        Value item = TRY(read_value());
        members.insert_or_assign(std::move(name), std::move(item));  // a repeated key: the last wins
      }
      return out;
    }
  }
  return Value(nullptr);
}

Status Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return fault_at_next(msg::kTrailingCharacters);
  return {};
}

std::string Reader::refuse_extra_element() {
  if (pos_ < text_.size()) ++pos_;
  return std::string(msg::kTrailingCharacters);
}

}  // namespace tovrin::json
