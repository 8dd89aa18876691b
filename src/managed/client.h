#pragma once
// Talking to the managed workspace service: one authenticated request shape,
// the identity check, and the support and analytics commands. Every request
// carries the managed connector's session token as a bearer token (never in
// a message or a log line), follows no redirect, and is bounded by its
// operation's limit from its start to the last byte of its answer.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/client.h"
#include "common/json/value.h"
#include "common/result.h"
#include "common/url.h"
#include "managed/wire.h"

namespace tovrin::repository {
class SecretStore;
}

namespace tovrin::managed {

// One limit per operation, applied to each of its requests as a whole.
inline constexpr std::chrono::seconds kUploadLimit{20};
inline constexpr std::chrono::seconds kSupportLimit{15};
inline constexpr std::chrono::seconds kAnalyticsLimit{8};
inline constexpr std::chrono::seconds kIdentityTestLimit{8};

inline constexpr std::size_t kAnswerBodyCap = 2 * 1024 * 1024;
inline constexpr std::size_t kPageBodyCap = 64 * 1024 * 1024;

// How this run reaches the service: the HTTP client's options (tests trust a
// private authority) and a limit that replaces every operation's own (tests
// shorten it). Unset members keep the defaults.
struct ServiceAccess {
  http::ClientOptions client;
  std::optional<std::chrono::milliseconds> limit_override;

  http::TimeLimits limits(std::chrono::milliseconds own) const {
    return http::TimeLimits::whole(limit_override.value_or(own));
  }
};

struct ManagedRequest {
  std::string method = "GET";
  std::string relative;             // "v1/me"
  std::optional<json::Value> body;  // written compact, keys in byte order
  http::TimeLimits limits;
  std::size_t max_body_bytes = kAnswerBodyCap;
};

// The request with "authorization: Bearer {token}" and, with a body,
// "content-type: application/json".
http::HttpResult<http::Response> send_managed(
    const http::Client& client, const Url& base, std::string_view token, const ManagedRequest& request
);

// "HTTP {code} {reason}": how every step words a rejected status.
std::string rejected_status_text(int status);

// GET v1/me. Failures: "managed identity check failed: …" (transport),
// "managed identity was rejected: …" (400–599), "managed identity response is
// invalid: …" (the body).
Result<ManagedIdentity> check_managed_identity(
    const http::Client& client, const Url& base, std::string_view token, http::TimeLimits limits
);

// A page this long asks for a further one.
inline constexpr std::size_t kFurtherPageAt = 500;

// The whole envelope stream of the session's workspace: GET
// v1/sync/envelopes from `after` 0, page after page, each envelope handed to
// `take` in the order served, until a page is empty, or holds fewer than 500
// envelopes and a checkpoint no higher than its highest sequence. A page that
// asks for a further one must move the checkpoint past its `after`, or a
// service that repeats itself would be read for ever. Failures: "managed
// round-trip read failed: …", "managed round-trip read was rejected: …",
// "managed round-trip response is invalid: …".
Status read_envelope_stream(
    const http::Client& client, const Url& base, std::string_view token, http::TimeLimits limits,
    const std::function<void(ManagedRemoteEnvelope&&)>& take
);

// The connector's session token: the store's failure or the id check's
// message unchanged, "No managed session token is stored in the secure store"
// when there is none.
Result<std::string> read_session_token(repository::SecretStore& secrets, std::string_view connector_id);

struct SupportTicket {
  std::string base_url;
  std::string connector_id;
  std::string category;
  std::string subject;
  std::string message;
};

// The category is checked before the secure store is touched; the token is
// read before the URL is checked.
Result<ManagedSupportReceipt> submit_managed_support_ticket(
    repository::SecretStore& secrets, const ServiceAccess& access, const SupportTicket& ticket
);

struct AnalyticsEvent {
  std::string base_url;
  std::string connector_id;
  std::string idempotency_key;
  std::string event_name;
  std::string surface;
  json::Value properties;
};

Status record_managed_analytics_event(
    repository::SecretStore& secrets, const ServiceAccess& access, const AnalyticsEvent& event
);

}  // namespace tovrin::managed
