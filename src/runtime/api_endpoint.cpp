#include "runtime/api_endpoint.h"

#include <string>

#include "common/loopback_url.h"

namespace tovrin::runtime {

Result<Url> api_endpoint_url(std::string_view reference, std::string_view route) {
  while (reference.ends_with('/')) reference.remove_suffix(1);
  const std::string joined = std::string(reference) + std::string(route);
  // The joined text is what is sent, so the rule is checked on it: a route
  // appended to an address cannot move it to another host unnoticed.
  if (!joined.starts_with("https://") && !is_loopback_http_url(joined)) return fail(std::string(kApiEndpointRefused));
  return parse_url(joined);
}

}  // namespace tovrin::runtime
