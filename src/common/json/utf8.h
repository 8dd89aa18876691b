#pragma once
// UTF-8 sequence checks shared by the reader and the writer (internal).

#include <cstddef>
#include <string_view>

namespace tovrin::json::detail {

// Length of the well-formed UTF-8 sequence that starts at s[i] (a byte of
// 0x80 or more), or 0 when there is none: overlong forms, surrogates and
// code points above U+10FFFF are not UTF-8.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned b0 = at(i);
  const auto cont = [&](std::size_t k) {
    unsigned b = at(k);
    return b >= 0x80 && b <= 0xBF;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = at(i + 1);
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi) return 0;
    return cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = at(i + 1);
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi) return 0;
    return cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace tovrin::json::detail
