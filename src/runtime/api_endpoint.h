#pragma once
// Where a connector's API key may be sent: over HTTPS, or in clear only to
// 127.0.0.1. The text must begin "https://" or "http://127.0.0.1:", and a
// plain-HTTP address must also parse to host 127.0.0.1 without a user name or
// password (is_loopback_http_url), so "http://127.0.0.1:@evil.example/"
// cannot carry the key to another host. The connector test and the career
// assistant share this one rule.

#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace tovrin::runtime {

inline constexpr std::string_view kApiEndpointRefused = "API endpoint must use HTTPS or loopback HTTP";

// `route` ("/models", "/chat/completions") after the reference without its
// trailing "/"s, checked by the rule above and parsed.
Result<Url> api_endpoint_url(std::string_view reference, std::string_view route);

}  // namespace tovrin::runtime
