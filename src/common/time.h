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

// An instant of UTC time to the nanosecond. The whole seconds and the
// nanoseconds within the second are kept apart: one 64-bit count of
// nanoseconds ends in 2262, and every date the grammar accepts (years
// 0000-9999, any offset) must be held and compared exactly.
class Instant {
 public:
  constexpr Instant() = default;
  // Any system-clock time point, e.g. `sys_days{...} + 12h` or Clock::now().
  template <class Duration>
  constexpr Instant(std::chrono::sys_time<Duration> t)  // NOLINT(google-explicit-constructor)
      : seconds_(std::chrono::floor<std::chrono::seconds>(t)),
        nanos_(static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds_).count())) {}

  constexpr std::chrono::sys_seconds seconds() const { return seconds_; }
  constexpr std::int32_t nanoseconds() const { return nanos_; }

  Instant operator+(std::chrono::nanoseconds d) const;
  Instant operator-(std::chrono::nanoseconds d) const { return *this + -d; }

  friend constexpr bool operator==(const Instant&, const Instant&) = default;
  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;

 private:
  std::chrono::sys_seconds seconds_{};
  std::int32_t nanos_ = 0;  // 0 to 999,999,999
};

// Whole seconds from `from` to `to`, rounded down.
std::chrono::seconds whole_seconds_between(Instant from, Instant to);

Instant now();

// Current UTC time, e.g. "2026-01-31T09:05:07.123+00:00".
std::string now_rfc3339();
// In UTC with the fewest of 0, 3, 6 or 9 fraction digits. Only instants whose
// UTC year is 0000-9999 have an RFC 3339 form; see utc_rfc3339.
std::string format_rfc3339(Instant t);
// As format_rfc3339, refusing ("date out of range") an instant whose UTC year
// leaves 0000-9999, as "0000-01-01T00:00:00+01:00" or a leap second at the end
// of 9999 does.
Result<std::string> utc_rfc3339(Instant t);

// A parsed RFC 3339 date-time: the instant and the offset it was written with.
struct DateTime {
  Instant instant;
  std::int32_t offset_seconds = 0;
};

// Accepts "T", "t" or a space between date and time, "Z" or "z" or any
// "+hh:mm"/"-hh:mm" offset, and any number of fraction digits (at least one
// after a dot). Refuses out-of-range fields with a message.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace tovrin::time
