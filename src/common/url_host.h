#pragma once
// Host parsing for the URL parser (internal to common/url.cpp and its tests).

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::url_host {

// Parses the host text between "//" (and any user info) and the port, and
// returns the host's serialisation: a lower-case domain in ASCII, a dotted
// IPv4 address, a bracketed compressed IPv6 address, or, for a non-special
// scheme (`opaque`), the percent-encoded opaque host. Empty on failure.
// `input` is valid UTF-8 (the URL parser has already made it so).
std::optional<std::string> parse(std::string_view input, bool opaque);

}  // namespace tovrin::url_host
