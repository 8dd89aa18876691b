#pragma once
// Plain-HTTP addresses the desktop will talk to or hand to a sidecar: only
// 127.0.0.1. The text must begin "http://127.0.0.1:" and also parse to that
// host without a user name or password, so "http://127.0.0.1:@evil.example/"
// (which begins the same way) is refused.

#include <string_view>

namespace tovrin {

bool is_loopback_http_url(std::string_view text);

}  // namespace tovrin
