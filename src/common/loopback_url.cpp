#include "common/loopback_url.h"

#include "common/url.h"

namespace tovrin {

bool is_loopback_http_url(std::string_view text) {
  if (!text.starts_with("http://127.0.0.1:")) return false;
  auto url = parse_url(text);
  return url && url->scheme() == "http" && url->hostname() == "127.0.0.1" && url->username().empty() &&
         url->password().empty();
}

}  // namespace tovrin
