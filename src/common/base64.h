#pragma once
// Standard base64 (RFC 4648 section 4), strict: padding required, trailing
// bits zero, no white space or other characters.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovrin::base64 {

std::string encode(std::string_view bytes);
Result<std::string> decode(std::string_view text);

}  // namespace tovrin::base64
