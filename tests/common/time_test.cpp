#include "common/time.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin::time {
namespace {

using namespace std::chrono;

TEST(Time, FormatsWithTheFewestFractionDigitsThatHoldTheValue) {
  const Instant base = sys_days{2026y / January / 31} + 9h + 5min + 7s;
  struct Case {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2026-01-31T09:05:07+00:00"},           {123ms, "2026-01-31T09:05:07.123+00:00"},
      {100ms, "2026-01-31T09:05:07.100+00:00"},     {123456us, "2026-01-31T09:05:07.123456+00:00"},
      {1us, "2026-01-31T09:05:07.000001+00:00"},    {123456789ns, "2026-01-31T09:05:07.123456789+00:00"},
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
  const Instant expected = sys_days{2026y / March / 1} + 12h;
  for (const char* text :
       {"2026-03-01T12:00:00Z", "2026-03-01t12:00:00z", "2026-03-01 12:00:00Z", "2026-03-01T14:30:00+02:30",
        "2026-03-01T07:00:00-05:00", "2026-03-01T12:00:00.000000000000Z"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->instant, expected) << text;
  }
  EXPECT_EQ(parse_rfc3339("2026-03-01T14:30:00+02:30")->offset_seconds, 9000);
  EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z"));
}

TEST(Time, RefusesWhatIsNotRfc3339) {
  for (const char* text :
       {"",
        "2026-03-01",
        "2026-03-01T12:00:00",
        "2026-03-01T12:00Z",
        "2026-3-01T12:00:00Z",
        "2026-03-01X12:00:00Z",
        "2026-03-01T12:00:00.Z",
        "2026-03-01T12:00:00+0200",
        "2026-03-01T12:00:00+02",
        "2026-03-01T12:00:00Z ",
        " 2026-03-01T12:00:00Z",
        "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z",
        "2026-03-01T24:00:00Z",
        "2026-03-01T12:60:00Z",
        "2026-03-01T12:00:61Z",
        "2026-03-01T12:00:00+24:00",
        "2026-03-01T12:00:00+02:60",
        "２026-03-01T12:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

// Instants a single 64-bit nanosecond count cannot hold (before 1677-09-21 or
// after 2262-04-11) keep their texts and their order.
TEST(Time, EveryYearTheGrammarAcceptsIsHeldExactly) {
  struct Case {
    const char* text;
    const char* utc;  // null: no UTC form within years 0000-9999
  } cases[] = {
      {"0000-01-01T00:00:00+01:00", nullptr},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191+00:00"},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192+00:00"},
      {"1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00.000000001+00:00"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00"},
      {"2262-04-12T00:00:00Z", "2262-04-12T00:00:00+00:00"},
      {"2610-07-20T00:00:00Z", "2610-07-20T00:00:00+00:00"},
      {"2826-03-01T09:30:00+05:30", "2826-03-01T04:00:00+00:00"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00"},
      {"9999-12-31T23:59:60Z", nullptr},
  };
  std::optional<Instant> previous;
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto utc = utc_rfc3339(parsed->instant);
    if (c.utc) {
      ASSERT_TRUE(utc) << c.text;
      EXPECT_EQ(*utc, c.utc);
      EXPECT_EQ(parse_rfc3339(*utc)->instant, parsed->instant) << c.text;
    } else {
      EXPECT_FALSE(utc) << c.text;
    }
    if (previous) {
      EXPECT_LT(*previous, parsed->instant) << c.text;
    }
    previous = parsed->instant;
  }
}

TEST(Time, ArithmeticCarriesAcrossSecondsBothWays) {
  const Instant base = parse_rfc3339("2262-04-11T23:47:16.854775807Z")->instant;
  EXPECT_EQ(format_rfc3339(base + 1ns), "2262-04-11T23:47:16.854775808+00:00");
  EXPECT_EQ(format_rfc3339(base + 200ms), "2262-04-11T23:47:17.054775807+00:00");
  EXPECT_EQ(format_rfc3339(base - 900ms), "2262-04-11T23:47:15.954775807+00:00");
  EXPECT_EQ(format_rfc3339(base + 604'800s), "2262-04-18T23:47:16.854775807+00:00");
  EXPECT_EQ(whole_seconds_between(base, base + 1500ms), 1s);
  EXPECT_EQ(whole_seconds_between(base, base + 999ms), 0s);
  EXPECT_EQ(whole_seconds_between(base + 1ns, base), -1s);
}

}  // namespace
}  // namespace tovrin::time
