#pragma once
// Where the managed workspace service lives: the one rule for its base URL
// and how endpoints are formed from the checked base.

#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace tovrin::managed {

// HTTPS, or plain HTTP to 127.0.0.1, localhost or [::1] (tests); no user
// name, password, query or fragment; the path with one trailing "/".
// Failures, in this order: "managed service URL is invalid", "managed service
// must use HTTPS (loopback HTTP is allowed for testing)", "managed service URL
// cannot contain credentials, query or fragment".
Result<Url> validate_managed_service_url(std::string_view text);

// `relative` appended to the checked base's path ("v1/me" on ".../api/"
// gives ".../api/v1/me"), which is what resolving it against the base gives.
Result<Url> managed_endpoint_url(const Url& base, std::string_view relative);

}  // namespace tovrin::managed
