#include "desktop/shell/invoke_key.h"

#include "common/random.h"

namespace tovrin::desktop {

std::string z85_encode_key(const std::array<unsigned char, 16>& bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(20);
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
    char digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

Result<std::string> new_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  TRY(random::fill(bytes));
  return z85_encode_key(bytes);
}

}  // namespace tovrin::desktop
