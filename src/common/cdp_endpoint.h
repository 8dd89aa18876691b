#pragma once
// The browser's remote-debugging endpoint. It is reached only on loopback:
// `normalize_cdp_endpoint` is the one rule for which endpoints are
// acceptable, and `cdp_loopback_get` the one plain-HTTP request to its JSON
// routes ("/json/version" for readiness, "/json/list" for the tabs).

#include <cstddef>
#include <string>
#include <string_view>

#include "common/identity.h"
#include "common/result.h"

namespace tovrin {

inline constexpr std::string_view kDefaultCdpEndpoint = identity::kManagedBrowserEndpoint;

// Loopback endpoint text ("127.0.0.1:{port}", "[::1]:{port}") for a host and port,
// optionally written as an http(s) URL with a path. Empty text gives the
// default endpoint.
Result<std::string> normalize_cdp_endpoint(std::string_view text);

// GET `path` on the endpoint over HTTP/1.1; answers the body of a 200
// response. Connecting has 2 seconds and each receive 2 seconds; the whole
// exchange has kCdpRequestDeadline and the response at most kCdpResponseCap
// bytes, so a peer that trickles or floods cannot hold or swamp the caller.
Result<std::string> cdp_loopback_get(std::string_view endpoint, std::string_view path);

// True once `received` holds a whole header block that names a
// Content-Length (any letter case, white space and a leading "+" allowed) and
// that many body bytes: reading stops there, even while the browser keeps the
// connection open. Without a usable length only the peer's close ends it.
bool cdp_response_complete(std::string_view received);

inline constexpr std::size_t kCdpResponseCap = 2'097'152;
inline constexpr int kCdpRequestDeadlineMs = 5'000;

}  // namespace tovrin
