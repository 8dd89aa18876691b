#include "sidecars/tovrin/event_client.h"

#include <utility>

#include "common/http/status.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "common/time.h"
#include "common/url.h"

namespace tovrin::sidecar {
namespace {

// A poll answers up to 1000 events of up to 20000 characters each, every one
// possibly escaped six bytes to a character.
constexpr std::size_t kMaxBatchBytes = 128u * 1024 * 1024;
constexpr std::size_t kErrorExcerptChars = 300;

std::string describe(const ValidationError& error) {
  std::string where;
  for (const std::string& key : error.location) where += (where.empty() ? "" : ".") + key;
  return where.empty() ? error.message : where + ": " + error.message;
}

}  // namespace

Result<EventClient> EventClient::create(std::string_view base_url) {
  std::string base(base_url);
  while (base.ends_with('/')) base.pop_back();
  auto url = parse_url(base);
  if (!url) return fail("Bridge URL is invalid: " + url.error());
  if (url->scheme() != "http" && url->scheme() != "https") return fail("Bridge URL must use http or https");
  auto client = http::Client::create();
  if (!client) return fail("Bridge client could not start: " + client.error());
  return EventClient(std::move(base), std::move(*client));
}

Result<std::string> EventClient::exchange(
    std::string_view method, const std::string& path, std::optional<std::string> body
) const {
  http::Request request;
  request.method = std::string(method);
  request.url = TRY(parse_url(base_ + path));
  if (body) request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.limits = http::TimeLimits::whole(kBridgeRequestLimit);
  request.max_body_bytes = kMaxBatchBytes;
  auto answer = client_.send(request);
  if (!answer) return fail(answer.error().message);
  if (answer->status < 200 || answer->status > 299) {
    std::string message = "HTTP " + http::status_text(answer->status) + " from " + base_ + path;
    if (std::string_view detail = text::trim(answer->body); !detail.empty())
      message += ": " + std::string(text::take_code_points(detail, kErrorExcerptChars));
    return fail(std::move(message));
  }
  return std::move(answer->body);
}

Result<Event> EventClient::publish(const EventInput& event) const {
  if (auto broken = check(event)) return fail("Event is invalid: " + describe(*broken));
  std::string body;
  write_json(body, event);
  const std::string answer = TRY(exchange("POST", "/api/v1/events", std::move(body)));
  auto document = json::parse(answer);
  if (!document) return fail("Bridge answer is not JSON: " + document.error());
  auto stored = event_from_json(*document, time::now_rfc3339());
  if (!stored) return fail("Bridge answer is not an event: " + describe(stored.error()));
  return std::move(*stored);
}

Result<EventBatch> EventClient::events(std::int64_t after) const {
  const std::string answer = TRY(exchange("GET", "/api/v1/events?after=" + std::to_string(after), std::nullopt));
  auto document = json::parse(answer);
  if (!document) return fail("Bridge answer is not JSON: " + document.error());
  auto batch = event_batch_from_json(*document, time::now_rfc3339());
  if (!batch) return fail("Bridge answer is not an event batch: " + describe(batch.error()));
  return std::move(*batch);
}

}  // namespace tovrin::sidecar
