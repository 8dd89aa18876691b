#pragma once
// RFC 3339 times. The desktop writes the current UTC time with "+00:00" and 0,
// 3, 6 or 9 fraction digits (the fewest that hold it exactly); such texts sort
// and compare as text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::time {

using Clock = std::chrono::system_clock;
using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// Current UTC time, e.g. "2026-01-31T09:05:07.123+00:00".
std::string now_rfc3339();
std::string format_rfc3339(Nanos t);

// A parsed RFC 3339 date-time: the instant and the offset it was written with.
struct DateTime {
  Nanos instant;
  std::int32_t offset_seconds = 0;
};

// Accepts "T", "t" or a space between date and time, "Z" or "z" or any
// "+hh:mm"/"-hh:mm" offset, and any number of fraction digits (at least one
// after a dot). Refuses out-of-range fields with a message.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace tovrin::time
