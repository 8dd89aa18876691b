#include "common/time.h"

#include <cstdio>

namespace tovrin::time {
namespace {

using namespace std::chrono;

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Instant Instant::operator+(std::chrono::nanoseconds d) const {
  const std::int64_t total = nanos_ + d.count() % kNanosPerSecond;
  std::int64_t carry = d.count() / kNanosPerSecond + total / kNanosPerSecond;
  std::int64_t rest = total % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  Instant out;
  out.seconds_ = seconds_ + std::chrono::seconds{carry};
  out.nanos_ = static_cast<std::int32_t>(rest);
  return out;
}

std::chrono::seconds whole_seconds_between(Instant from, Instant to) {
  return (to.seconds() - from.seconds()) - std::chrono::seconds{to.nanoseconds() < from.nanoseconds() ? 1 : 0};
}

Instant now() { return Clock::now(); }

std::string format_rfc3339(Instant t) {
  const auto day = floor<days>(t.seconds());
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t.seconds() - day};
  const long long nanos = t.nanoseconds();

  char buf[64];
  int n = std::snprintf(
      buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
      static_cast<int>(hms.minutes().count()), static_cast<long long>(hms.seconds().count())
  );
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The fewest of 3, 6 or 9 digits that hold the value exactly.
    if (nanos % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(now()); }

Result<std::string> utc_rfc3339(Instant t) {
  const int year = static_cast<int>(year_month_day{floor<days>(t.seconds())}.year());
  if (year < 0 || year > 9999) return fail("date out of range");
  return format_rfc3339(t);
}

Result<DateTime> parse_rfc3339(std::string_view s) {
  // date-time = full-date ("T" / "t" / " ") partial-time time-offset
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, mo) || s.size() < 8 || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return fail("invalid date");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return fail("invalid date-time separator");
  if (!digits(s, 11, 2, h) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, mi) || s.size() < 17 || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return fail("invalid time");
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("invalid fraction of a second");
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return fail("invalid offset");
    if (oh > 23 || om > 59) return fail("offset out of range");
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("missing offset");
  }
  if (pos != s.size()) return fail("trailing input");

  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return fail("date out of range");
  // A leap second (60) is accepted and folded into the next second.
  if (h > 23 || mi > 59 || sec > 60) return fail("time out of range");
  const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - seconds{offset};
  return DateTime{Instant(whole) + nanoseconds{nanos}, offset};
}

}  // namespace tovrin::time
