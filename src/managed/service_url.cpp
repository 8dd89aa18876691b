#include "managed/service_url.h"

#include <algorithm>
#include <array>

namespace tovrin::managed {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

Result<Url> validate_managed_service_url(std::string_view text) {
  Result<Url> parsed = parse_url(text);
  if (!parsed) return fail("managed service URL is invalid");
  const Url& url = *parsed;
  const bool loopback = std::ranges::find(kLoopbackHosts, url.hostname()) != kLoopbackHosts.end();
  if (!(url.scheme() == "https" || (url.scheme() == "http" && loopback))) {
    return fail("managed service must use HTTPS (loopback HTTP is allowed for testing)");
  }
  if (!url.username().empty() || !url.password().empty() || url.query() || url.fragment()) {
    return fail("managed service URL cannot contain credentials, query or fragment");
  }
  std::string path = url.pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return parse_url(url.scheme() + "://" + url.host() + path + "/");
}

Result<Url> managed_endpoint_url(const Url& base, std::string_view relative) {
  return parse_url(base.href() + std::string(relative));
}

}  // namespace tovrin::managed
