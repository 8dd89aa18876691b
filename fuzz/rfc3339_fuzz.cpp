// RFC 3339 reading against an independent reading written from the grammar
// and the civil calendar: the same texts accepted, the same instant to the
// nanosecond; and every instant with a UTC form reads back from it.

#include <optional>
#include <string>

#include "common/time.h"
#include "fuzz/fuzz_check.h"

using tovrin::fuzz::check;

namespace {

struct Expected {
  long long seconds = 0;  // since 1970 in UTC, a leap second folded forward
  long long nanos = 0;    // the first nine fraction digits
};

bool two(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar, counted
// by whole 400-year eras (146097 days each) from 0000-03-01.
long long days_from_civil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

std::optional<Expected> independent(std::string_view s) {
  int c = 0, yy = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!two(s, 0, c) || !two(s, 2, yy) || s.size() < 20 || s[4] != '-' || !two(s, 5, mo) || s[7] != '-' ||
      !two(s, 8, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !two(s, 11, h) || s[13] != ':' ||
      !two(s, 14, mi) || s[16] != ':' || !two(s, 17, sec))
    return std::nullopt;
  const int y = c * 100 + yy;
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (at - start < 9) nanos = nanos * 10 + (s[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    for (std::size_t k = std::min<std::size_t>(at - start, 9); k < 9; ++k) nanos *= 10;
  }
  long long offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    if (!two(s, at + 1, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !two(s, at + 4, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 60LL + om) * 60 * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  return Expected{days_from_civil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + sec - offset, nanos};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  const auto parsed = tovrin::time::parse_rfc3339(text);
  const auto expected = independent(text);
  check(parsed.has_value() == expected.has_value(), "accepts what the grammar and calendar accept");
  if (!parsed) return 0;
  const auto instant = parsed->instant;
  check(instant.seconds().time_since_epoch().count() == expected->seconds, "the instant's seconds");
  check(instant.nanoseconds() == expected->nanos, "the instant's nanoseconds");
  if (auto utc = tovrin::time::utc_rfc3339(instant)) {
    auto again = tovrin::time::parse_rfc3339(*utc);
    check(
        again.has_value() && again->instant == instant && again->offset_seconds == 0,
        "the UTC form reads back to the instant"
    );
    check(tovrin::time::format_rfc3339(instant) == *utc, "format and utc forms agree");
  }
  return 0;
}
