#pragma once
// Percent-encode sets and percent-decoding for the URL parser (internal).
// The input is UTF-8, so encoding a code point is encoding each of its bytes;
// every set holds all bytes from 0x7F up, which covers every non-ASCII byte.

#include <array>
#include <string>
#include <string_view>

namespace tovrin::url_percent {

using Set = std::array<bool, 256>;

constexpr Set make_set(std::string_view extra) {
  Set set{};
  for (int b = 0; b < 256; ++b) set[static_cast<std::size_t>(b)] = b < 0x20 || b > 0x7E;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

inline constexpr Set kC0Control = make_set("");
inline constexpr Set kFragment = make_set(" \"<>`");
inline constexpr Set kQuery = make_set(" \"#<>");
inline constexpr Set kSpecialQuery = make_set(" \"#<>'");
inline constexpr Set kPath = make_set(" \"#<>?^`{}");
inline constexpr Set kUserinfo = make_set(" \"#<>?^`{}/:;=@[\\]|");

inline void append_byte(std::string& out, unsigned char byte, const Set& set) {
  if (!set[byte]) {
    out += static_cast<char>(byte);
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

inline void append_encoded(std::string& out, std::string_view text, const Set& set) {
  std::size_t clean = 0;  // start of the run of bytes that stay as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!set[byte]) continue;
    out.append(text.data() + clean, i - clean);
    append_byte(out, byte, set);
    clean = i + 1;
  }
  out.append(text.data() + clean, text.size() - clean);
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
inline std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace tovrin::url_percent
