#pragma once
// The sidecars' one client of the event bridge: post an event, poll for the
// events after a sequence number. Every request has 5 s; the base URL is used
// with its trailing "/" removed, so "http://host:port/" and
// "http://host:port" reach the same paths.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/result.h"
#include "sidecars/tovrin/protocol.h"

namespace tovrin::sidecar {

inline constexpr std::chrono::milliseconds kBridgeRequestLimit{5000};

class EventClient {
 public:
  // Fails on a base that is no http(s) URL.
  static Result<EventClient> create(std::string_view base_url);

  const std::string& base() const { return base_; }

  // POST {base}/api/v1/events; the answer is the event as the bridge stored
  // it. A record that breaks the protocol's rules is refused before anything
  // is sent; an answer that is not a stored event fails.
  Result<Event> publish(const EventInput& event) const;

  // GET {base}/api/v1/events?after={after}, with the bridge's own batch
  // limit.
  Result<EventBatch> events(std::int64_t after) const;

 private:
  EventClient(std::string base, http::Client client) : base_(std::move(base)), client_(std::move(client)) {}
  Result<std::string> exchange(std::string_view method, const std::string& path, std::optional<std::string> body) const;

  std::string base_;
  http::Client client_;
};

}  // namespace tovrin::sidecar
