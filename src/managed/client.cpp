#include "managed/client.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/http/status.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/log.h"
#include "managed/service_url.h"
#include "repository/connector_secrets.h"
#include "repository/encryption.h"

namespace tovrin::managed {
namespace {

constexpr std::array<std::string_view, 6> kSupportCategories = {"data",    "other",   "account",
                                                                "billing", "product", "security"};
constexpr std::size_t kMinIdempotencyKey = 16;
constexpr std::size_t kMaxIdempotencyKey = 128;

// A failed request as the step words it: a body that could not be read is
// the answer's fault, anything before it the service's.
std::unexpected<std::string> step_failure(
    const http::Failure& failure, std::string_view unavailable, std::string_view invalid
) {
  return http::fail_with(failure.kind == http::FailureKind::reading ? invalid : unavailable, failure);
}

bool rejected(int status) { return status >= 400 && status <= 599; }

}  // namespace

http::HttpResult<http::Response> send_managed(
    const http::Client& client, const Url& base, std::string_view token, const ManagedRequest& request
) {
  Result<Url> url = managed_endpoint_url(base, request.relative);
  if (!url) return std::unexpected(http::Failure{http::FailureKind::refused, url.error()});
  http::Request out;
  out.method = request.method;
  out.url = std::move(*url);
  out.bearer_token = std::string(token);
  if (request.body) {
    std::string body;
    json::write_value(body, *request.body);
    out.headers.push_back({"content-type", "application/json"});
    out.body = std::move(body);
  }
  out.limits = request.limits;
  out.max_body_bytes = request.max_body_bytes;
  return client.send(out);
}

std::string rejected_status_text(int status) { return "HTTP " + http::status_text(status); }

Result<ManagedIdentity> check_managed_identity(
    const http::Client& client, const Url& base, std::string_view token, http::TimeLimits limits
) {
  const auto answer = send_managed(
      client, base, token,
      {.method = "GET", .relative = "v1/me", .body = std::nullopt, .limits = limits, .max_body_bytes = kAnswerBodyCap}
  );
  if (!answer) {
    return step_failure(answer.error(), "managed identity check failed: ", "managed identity response is invalid: ");
  }
  if (rejected(answer->status)) return fail("managed identity was rejected: " + rejected_status_text(answer->status));
  Result<ManagedIdentity> identity = read_managed_identity(answer->body);
  if (!identity) return fail("managed identity response is invalid: " + identity.error());
  return identity;
}

Status read_envelope_stream(
    const http::Client& client, const Url& base, std::string_view token, http::TimeLimits limits,
    const std::function<void(ManagedRemoteEnvelope&&)>& take
) {
  std::int64_t after = 0;
  for (std::size_t page_number = 1;; ++page_number) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = send_managed(
        client, base, token,
        {.method = "GET",
         .relative = "v1/sync/envelopes?after=" + std::to_string(after),
         .body = std::nullopt,
         .limits = limits,
         .max_body_bytes = kPageBodyCap}
    );
    if (!answer) {
      return step_failure(
          answer.error(), "managed round-trip read failed: ", "managed round-trip response is invalid: "
      );
    }
    if (rejected(answer->status)) {
      return fail("managed round-trip read was rejected: " + rejected_status_text(answer->status));
    }
    Result<ManagedEnvelopePage> page = read_envelope_page(answer->body);
    if (!page) return fail("managed round-trip response is invalid: " + page.error());
    const std::size_t count = page->envelopes.size();
    log::info(
        "tovrin::managed",
        "managed round-trip page " + std::to_string(page_number) + ": " + std::to_string(count) + " envelopes in " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count()
            ) +
            " ms"
    );
    if (count == 0) return {};
    std::int64_t highest = after;
    for (ManagedRemoteEnvelope& envelope : page->envelopes) {
      highest = std::max(highest, envelope.sequence);
      take(std::move(envelope));
    }
    if (count < kFurtherPageAt && page->checkpoint <= highest) return {};
    if (page->checkpoint <= after) return fail("managed round-trip response is invalid: checkpoint did not advance");
    after = page->checkpoint;
  }
}

Result<std::string> read_session_token(repository::SecretStore& secrets, std::string_view connector_id) {
  std::optional<std::string> token = TRY(repository::read_connector_secret(secrets, connector_id));
  if (!token) return fail("No managed session token is stored in the secure store");
  return std::move(*token);
}

Result<ManagedSupportReceipt> submit_managed_support_ticket(
    repository::SecretStore& secrets, const ServiceAccess& access, const SupportTicket& ticket
) {
  if (std::ranges::find(kSupportCategories, ticket.category) == kSupportCategories.end()) {
    return fail("support category is invalid");
  }
  const std::string token = TRY(read_session_token(secrets, ticket.connector_id));
  const Url base = TRY(validate_managed_service_url(ticket.base_url));
  const http::Client client = TRY(http::Client::create(access.client));
  const json::Value body =
      json::Value::object({{"category", ticket.category}, {"subject", ticket.subject}, {"message", ticket.message}});
  const auto answer = send_managed(
      client, base, token,
      {.method = "POST",
       .relative = "v1/support/tickets",
       .body = body,
       .limits = access.limits(kSupportLimit),
       .max_body_bytes = kAnswerBodyCap}
  );
  if (!answer) return step_failure(answer.error(), "support service is unavailable: ", "support receipt is invalid: ");
  if (rejected(answer->status)) return fail("support ticket was rejected: " + rejected_status_text(answer->status));
  Result<ManagedSupportReceipt> receipt = read_support_receipt(answer->body);
  if (!receipt) return fail("support receipt is invalid: " + receipt.error());
  return receipt;
}

Status record_managed_analytics_event(
    repository::SecretStore& secrets, const ServiceAccess& access, const AnalyticsEvent& event
) {
  if (event.idempotency_key.size() < kMinIdempotencyKey || event.idempotency_key.size() > kMaxIdempotencyKey) {
    return fail("analytics idempotency key is invalid");
  }
  if (event.surface != "desktop" || !event.properties.is_object()) return fail("analytics event shape is invalid");
  const std::string token = TRY(read_session_token(secrets, event.connector_id));
  const Url base = TRY(validate_managed_service_url(event.base_url));
  const http::Client client = TRY(http::Client::create(access.client));
  const json::Value body = json::Value::object(
      {{"idempotency_key", event.idempotency_key},
       {"event_name", event.event_name},
       {"surface", event.surface},
       {"properties", event.properties}}
  );
  const auto answer = send_managed(
      client, base, token,
      {.method = "POST",
       .relative = "v1/analytics/events",
       .body = body,
       .limits = access.limits(kAnalyticsLimit),
       .max_body_bytes = kAnswerBodyCap}
  );
  if (!answer) {
    return step_failure(answer.error(), "analytics endpoint is unavailable: ", "analytics receipt is invalid: ");
  }
  if (rejected(answer->status)) return fail("analytics event was rejected: " + rejected_status_text(answer->status));
  if (Result<json::Value> parsed = json::parse(answer->body); !parsed) {
    return fail("analytics receipt is invalid: " + parsed.error());
  }
  return {};
}

}  // namespace tovrin::managed
