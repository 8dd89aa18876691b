// What the tables do not show: the record accessors beside the getters, the
// cases where Node 20's parser departs from the standard, and raw input that
// a browser would never hand over (invalid UTF-8, NUL, huge numbers).

#include <gtest/gtest.h>

#include <string>

#include "common/url.h"

namespace tovrin {
namespace {

Url parse_ok(std::string_view input) {
  auto url = parse_url(input);
  EXPECT_TRUE(url.has_value()) << input << ": " << (url ? "" : url.error());
  return url ? *url : Url();
}

TEST(Url, AbsentQueryAndFragmentAreApartFromEmptyOnes) {
  Url none = parse_ok("https://example.com/p");
  EXPECT_FALSE(none.query().has_value());
  EXPECT_FALSE(none.fragment().has_value());

  Url bare = parse_ok("https://example.com/p?#");
  ASSERT_TRUE(bare.query().has_value());
  ASSERT_TRUE(bare.fragment().has_value());
  EXPECT_EQ(*bare.query(), "");
  EXPECT_EQ(*bare.fragment(), "");
  EXPECT_EQ(bare.search(), "");  // the getters cannot tell them apart
  EXPECT_EQ(bare.hash(), "");
  EXPECT_EQ(bare.href(), "https://example.com/p?#");

  Url full = parse_ok("https://example.com/p?a=1#top");
  EXPECT_EQ(full.query(), "a=1");
  EXPECT_EQ(full.fragment(), "top");
}

TEST(Url, HostPortAndPathAccessors) {
  Url mail = parse_ok("mailto:jobs@example.com");
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.pathname(), "jobs@example.com");

  Url file = parse_ok("file:///home/cv.pdf");
  EXPECT_TRUE(file.has_host());  // the empty host
  EXPECT_EQ(file.hostname(), "");
  EXPECT_FALSE(file.has_opaque_path());

  EXPECT_FALSE(parse_ok("sc:/x").has_host());
  EXPECT_EQ(parse_ok("https://example.com:443/").port_number(), std::nullopt);
  EXPECT_EQ(parse_ok("https://example.com:8443/").port_number(), 8443);
  EXPECT_EQ(parse_ok("sc://h:0/").port_number(), 0);
  EXPECT_EQ(parse_ok("HTTPS://h/").scheme(), "https");
}

struct HrefCase {
  std::string input;
  std::string href;  // "" means the input must fail
};

class UrlHref : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, Href) {
  auto url = parse_url(GetParam().input);
  if (GetParam().href.empty()) {
    EXPECT_FALSE(url.has_value()) << url->href();
  } else {
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), GetParam().href);
  }
}

// Node 20 answers differently here; these follow the standard's text.
INSTANTIATE_TEST_SUITE_P(
    NodeDiffers, UrlHref,
    testing::Values(
        // Shortening an empty path still leaves the one empty segment.
        HrefCase{"sc://h/..", "sc://h/"}, HrefCase{"sc://h/c/../..", "sc://h/"},
        // Only exactly two code points make a drive letter that ".." keeps.
        HrefCase{"file:/a:b/../y", "file:///y"}, HrefCase{"file:/a:/../y", "file:///a:/y"},
        // "^" joined the path percent-encode set.
        HrefCase{"http://h/a^b", "http://h/a%5Eb"},
        // A space before "?" or "#" in an opaque path is kept visible.
        HrefCase{"sc:op ?x", "sc:op%20?x"}, HrefCase{"sc:op  #x", "sc:op %20#x"},
        // The Bidi rule of RFC 5893 (CheckBidi): a label holding a
        // right-to-left character must not start with a left-to-right one or
        // an Arabic-Indic digit. ICU refuses these, as RFC 5893 asks.
        HrefCase{"http://a\xD7\x90.com/", ""}, HrefCase{"http://\xD9\xA1\xD9\xA2\xD9\xA3.com/", ""}
    )
);

INSTANTIATE_TEST_SUITE_P(
    RawInput, UrlHref,
    testing::Values(
        // Invalid UTF-8 reads as U+FFFD, as in a browser's string.
        HrefCase{"https://h/\xFF?\xC3", "https://h/%EF%BF%BD?%EF%BF%BD"},
        HrefCase{"https://\xFF.com/", ""},  // U+FFFD is disallowed in a domain
        HrefCase{std::string("sc://h/a\0b", 10), "sc://h/a%00b"},
        HrefCase{"\x01\x1F https://h/\x7F \x00", "https://h/%7F"}, HrefCase{"ht\ntp\r://h\t/a", "http://h/a"},
        HrefCase{"http://h:99999999999999999999999/", ""}, HrefCase{"http://4294967296999999999999999/", ""},
        HrefCase{"http://0x0000000000000000000000000000000000000000000000007f.1/", "http://127.0.0.1/"},
        HrefCase{"http://[0:0:0:0:0:0:0:0:0]/", ""},
        HrefCase{
            "http://a\xE2\x80\x8D"
            "b.com/",
            ""},  // joiner outside its context
        HrefCase{
            "http://\xD7\x90"
            "a.com/",
            ""},  // left-to-right letter in a right-to-left label
        HrefCase{
            "http://\xD7\x90"
            "1.com/",
            "http://xn--1-zhc.com/"},
        HrefCase{"http://xn--abc-.com/", ""},            // Punycode of pure ASCII
        HrefCase{"http://-x-.com/", "http://-x-.com/"},  // CheckHyphens is off
        HrefCase{"http://a.b--c.com/", "http://a.b--c.com/"},
        HrefCase{"http://" + std::string(300, 'a') + ".com/", "http://" + std::string(300, 'a') + ".com/"}
    )
);

}  // namespace
}  // namespace tovrin
