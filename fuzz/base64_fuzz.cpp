// Base64: bytes encode to text that decodes back to them, and text that
// decodes is the canonical encoding of what it decodes to (checked against
// an independent decoder written from RFC 4648).

#include <string>

#include "common/base64.h"
#include "fuzz/fuzz_check.h"

using tovrin::fuzz::check;

namespace {

// RFC 4648 section 4, strictly: length a multiple of 4, "=" only as the last
// one or two characters, and unused bits of the last character zero.
bool strict_decode(std::string_view text, std::string& out) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned value = 0;
    int pads = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        if (!last || j < 2) return false;
        ++pads;
        value <<= 6;
        continue;
      }
      if (pads > 0) return false;
      const auto index = kAlphabet.find(c);
      if (index == std::string_view::npos) return false;
      value = (value << 6) | static_cast<unsigned>(index);
    }
    if ((pads == 1 && (value & 0xff) != 0) || (pads == 2 && (value & 0xffff) != 0)) return false;
    out += static_cast<char>(value >> 16);
    if (pads < 2) out += static_cast<char>((value >> 8) & 0xff);
    if (pads < 1) out += static_cast<char>(value & 0xff);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tovrin::fuzz::as_text(data, size);
  const std::string encoded = tovrin::base64::encode(bytes);
  auto round = tovrin::base64::decode(encoded);
  check(round.has_value() && *round == bytes, "encoded bytes decode back");

  std::string expected;
  const bool strict = strict_decode(bytes, expected);
  auto decoded = tovrin::base64::decode(bytes);
  check(decoded.has_value() == strict, "accepts exactly strict RFC 4648 text");
  if (decoded) {
    check(*decoded == expected, "decodes as RFC 4648 does");
    check(tovrin::base64::encode(*decoded) == bytes, "decoded text is the encoding of its bytes");
  }
  return 0;
}
