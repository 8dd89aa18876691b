#pragma once
// Randomness from the operating system (getrandom) and UUIDs made from it.

#include <cstddef>
#include <span>
#include <string>

#include "common/result.h"

namespace tovrin::random {

Status fill(std::span<unsigned char> out);

// Random version-4 UUID in lower-case hyphenated form.
std::string uuid_v4();

bool is_uuid(std::string_view text);  // any version, either case, hyphenated

}  // namespace tovrin::random
