// The URL parser: a parsed URL's href parses again to the same href, and the
// duplicate key of a URL is its own key.

#include "common/url.h"
#include "fuzz/fuzz_check.h"

using tovrin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  if (auto url = tovrin::parse_url(text)) {
    const std::string href = url->href();
    auto again = tovrin::parse_url(href);
    check(again.has_value(), "an href parses");
    check(again->href() == href, "an href re-parses to itself");
  }
  const std::string key = tovrin::canonical_url_key(text);
  check(tovrin::canonical_url_key(key) == key, "canonical_url_key is idempotent");
  return 0;
}
