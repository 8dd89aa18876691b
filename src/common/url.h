#pragma once
// URLs as the WHATWG URL Standard parses them: the basic parser for absolute
// URLs (no base URL, no state override), with the standard's serialisations.
// Host names go through ICU's UTS 46 processing with the standard's flags.
//
// Thread-safe: parsing keeps no state between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin {

// A parsed URL record. The getters return what the standard's URL API
// returns (`protocol` ends with ":", `search` starts with "?" unless empty,
// ...); `query()` and `fragment()` keep an absent part apart from an empty one.
class Url {
 public:
  std::string href() const;
  std::string protocol() const;  // "https:"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // serialised host; IPv6 in brackets; "" when none
  std::string port() const;      // "" when none or the scheme's default
  std::string pathname() const;
  std::string search() const;  // "" for an absent or empty query
  std::string hash() const;    // "" for an absent or empty fragment

  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  // False for URLs like "mailto:x"; true for "file:///x" (whose host is empty).
  bool has_host() const { return host_.has_value(); }
  std::optional<std::uint16_t> port_number() const { return port_; }
  // "a:b" and "mailto:x" have an opaque path; "https://h/p" has a list path.
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading "?" / "#"; an empty value means a bare "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised form
  std::optional<std::uint16_t> port_;
  // The serialised path: "/seg/seg" for a list path ("" is the empty list,
  // "/" is one empty segment), or the opaque path text itself.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL. A failure carries a short English reason.
Result<Url> parse_url(std::string_view input);

// The URL normal form used to compare URLs and build duplicate keys:
// "scheme://host[:port]/path" with scheme and host in lower case, the port
// only when it is not the scheme's default, trailing "/" removed from the
// path, and user info, query and fragment dropped. The text is trimmed of
// Unicode White_Space first. Input that does not parse, or a URL without a
// host or with an empty host, gives "". Never fails.
std::string canonical_url_key(std::string_view text);

}  // namespace tovrin
