#pragma once
// The per-run invoke key: 16 random bytes written as 20 characters of Z85
// (four big-endian 32-bit words, five digits each). The page sends it with
// every command call; the shell refuses calls that carry another key.

#include <array>
#include <string>

#include "common/result.h"

namespace tovrin::desktop {

std::string z85_encode_key(const std::array<unsigned char, 16>& bytes);
Result<std::string> new_invoke_key();

}  // namespace tovrin::desktop
