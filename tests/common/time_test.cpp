#include "common/time.h"

#include <gtest/gtest.h>

namespace tovrin::time {
namespace {

using namespace std::chrono;

TEST(Time, FormatsWithTheFewestFractionDigitsThatHoldTheValue) {
  const Nanos base = sys_days{2026y / January / 31} + 9h + 5min + 7s;
  struct Case {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2026-01-31T09:05:07+00:00"},
      {123ms, "2026-01-31T09:05:07.123+00:00"},
      {100ms, "2026-01-31T09:05:07.100+00:00"},
      {123456us, "2026-01-31T09:05:07.123456+00:00"},
      {1us, "2026-01-31T09:05:07.000001+00:00"},
      {123456789ns, "2026-01-31T09:05:07.123456789+00:00"},
      {1ns, "2026-01-31T09:05:07.000000001+00:00"},
  };
  for (const auto& c : cases) {
    const std::string text = format_rfc3339(base + c.fraction);
    EXPECT_EQ(text, c.text);
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->instant, base + c.fraction);
  }
  const std::string now = now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_TRUE(parse_rfc3339(now)) << now;
}

TEST(Time, ParsesTheAcceptedForms) {
  const Nanos expected = sys_days{2026y / March / 1} + 12h;
  for (const char* text : {"2026-03-01T12:00:00Z", "2026-03-01t12:00:00z", "2026-03-01 12:00:00Z",
                           "2026-03-01T14:30:00+02:30", "2026-03-01T07:00:00-05:00",
                           "2026-03-01T12:00:00.000000000000Z"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->instant, expected) << text;
  }
  EXPECT_EQ(parse_rfc3339("2026-03-01T14:30:00+02:30")->offset_seconds, 9000);
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z"));
}

TEST(Time, RefusesWhatIsNotRfc3339) {
  for (const char* text : {"", "2026-03-01", "2026-03-01T12:00:00", "2026-03-01T12:00Z", "2026-3-01T12:00:00Z",
                           "2026-03-01X12:00:00Z", "2026-03-01T12:00:00.Z", "2026-03-01T12:00:00+0200",
                           "2026-03-01T12:00:00+02", "2026-03-01T12:00:00Z ", " 2026-03-01T12:00:00Z",
                           "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
                           "2026-03-01T24:00:00Z", "2026-03-01T12:60:00Z", "2026-03-01T12:00:61Z",
                           "2026-03-01T12:00:00+24:00", "2026-03-01T12:00:00+02:60", "２026-03-01T12:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace tovrin::time
