#include <gtest/gtest.h>

#include <string>

#include "common/url.h"

namespace tovrin {
namespace {

struct KeyCase {
  std::string input;
  std::string key;
};

class CanonicalUrlKey : public testing::TestWithParam<KeyCase> {};

TEST_P(CanonicalUrlKey, Key) { EXPECT_EQ(canonical_url_key(GetParam().input), GetParam().key); }

INSTANTIATE_TEST_SUITE_P(
    Examples, CanonicalUrlKey,
    testing::Values(
        KeyCase{"  HTTPS://Example.COM:443/Jobs/123/?utm=1#apply  ", "https://example.com/Jobs/123"},
        KeyCase{"https://example.com", "https://example.com"}, KeyCase{"https://example.com/", "https://example.com"},
        KeyCase{"http://example.com:8080//", "http://example.com:8080"},
        KeyCase{"https://jane@example.com/jobs", "https://example.com/jobs"},
        KeyCase{"https://jane:secret@example.com/jobs", "https://example.com/jobs"},
        KeyCase{"https://[2001:DB8::1]/x", "https://[2001:db8::1]/x"}, KeyCase{"", ""}, KeyCase{"not a url", ""},
        KeyCase{"mailto:jobs@example.com", ""}
    )
);

// Beyond the examples: the trim is Unicode White_Space, the path keeps its
// case and escapes, and host-less or empty-host URLs have no key.
INSTANTIATE_TEST_SUITE_P(
    Edges, CanonicalUrlKey,
    testing::Values(
        KeyCase{"\xC2\xA0\xE3\x80\x80https://example.com/a\xE2\x80\xA8", "https://example.com/a"},
        KeyCase{"https://example.com:444/", "https://example.com:444"},
        KeyCase{"http://example.com:80/a", "http://example.com/a"},
        KeyCase{"https://example.com/A%2fB/c%20d///", "https://example.com/A%2fB/c%20d"},
        KeyCase{"https://example.com/a/../b/./c", "https://example.com/b/c"},
        KeyCase{"https://EXAMPLE.com?x#y", "https://example.com"},
        KeyCase{
            "https://b\xC3\xBC"
            "cher.example/",
            "https://xn--bcher-kva.example"},
        KeyCase{"https://0x7f.1/", "https://127.0.0.1"},
        KeyCase{"ftp://Files.Example.com:21/pub/", "ftp://files.example.com/pub"},
        KeyCase{"SC://Opaque.Host:9/Path/", "sc://opaque.host:9/Path"}, KeyCase{"file:///home/user/cv.pdf", ""},
        KeyCase{"file://localhost/etc", ""}, KeyCase{"file://server/share", "file://server/share"},
        KeyCase{"data:text/plain,hi", ""}, KeyCase{"sc:/no/host", ""}, KeyCase{"https://", ""},
        KeyCase{"https://exa mple.com/", ""}, KeyCase{"https://example.com:99999/", ""}
    )
);

}  // namespace
}  // namespace tovrin
