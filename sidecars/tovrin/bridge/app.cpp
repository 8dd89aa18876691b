#include "sidecars/tovrin/bridge/app.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/json/writer.h"
#include "common/text.h"
#include "common/time.h"
#include "sidecars/tovrin/bridge/files.h"
#include "common/json/reader.h"

namespace tovrin::sidecar::bridge {
namespace {

// Screenshots and the page's files are read whole; nothing the bridge serves
// comes near this.
constexpr std::size_t kMaxServedFileBytes = 64u << 20;
// The most events one poll may ask for: a page catching up after a long
// session takes several polls rather than one answer of every event.
constexpr std::int64_t kMaxBatchLimit = 1000;
// A session event's text is "Session started: " and the title.
constexpr std::string_view kSessionTextPrefix = "Session started: ";
constexpr std::size_t kMaxTitleChars = kMaxEventTextChars - 17;
static_assert(kSessionTextPrefix.size() == 17);

bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

void send_json(Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), "application/json");
}

// The standard error body: {"detail": message}.
void send_error(Response& response, int status, std::string_view message) {
  std::string body = "{\"detail\":";
  json::write_string(body, message);
  body += '}';
  send_json(response, status, std::move(body));
}

// The validation report: a list of the problems found (this reader stops at
// the first), each with where it is and what it is.
void send_invalid(Response& response, std::string_view source, const ValidationError& error) {
  std::string body = "{\"detail\":[{\"loc\":[";
  json::write_string(body, source);
  for (const auto& key : error.location) {
    body += ',';
    json::write_string(body, key);
  }
  body += "],\"msg\":";
  json::write_string(body, error.message);
  body += "}]}";
  send_json(response, 422, std::move(body));
}

bool is_loopback_host(const std::string& host) {
  if (text::ascii_iequals(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A query integer: optional sign and decimal digits, nothing else.
std::optional<std::int64_t> parse_query_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The media type of a Content-Type header, without parameters, lower-cased.
std::string media_type(const std::string& content_type) {
  std::string_view type(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return text::ascii_lower(type);
}

bool is_allowed_origin(std::string_view origin) {
  return std::find(std::begin(kAllowedOrigins), std::end(kAllowedOrigins), origin) != std::end(kAllowedOrigins);
}

enum class Route { none, health, sessions, events, screenshot, index, service_worker, asset };

struct Match {
  Route route = Route::none;
  std::string_view rest;  // the screenshot name or the asset path
  bool get = false;
  bool post = false;
};

Match match_route(std::string_view path) {
  constexpr std::string_view kScreenshots = "/api/v1/screenshots/";
  constexpr std::string_view kAssets = "/assets/";
  if (path == "/api/v1/health") return {Route::health, {}, true, false};
  if (path == "/api/v1/sessions") return {Route::sessions, {}, false, true};
  if (path == "/api/v1/events") return {Route::events, {}, true, true};
  if (path.starts_with(kScreenshots) && path.size() > kScreenshots.size())
    return {Route::screenshot, path.substr(kScreenshots.size()), true, false};
  if (path == "/") return {Route::index, {}, true, false};
  if (path == "/sw.js") return {Route::service_worker, {}, true, false};
  if (path.starts_with(kAssets) && path.size() > kAssets.size())
    return {Route::asset, path.substr(kAssets.size()), true, false};
  return {};
}

void send_file(Response& response, const std::filesystem::path& file, std::string_view type) {
  auto bytes = read_file(file, kMaxServedFileBytes);
  if (!bytes) return send_error(response, 404, "Not Found");
  response.status = 200;
  response.set_content(std::move(*bytes), type);
}

// The request body as a JSON document, or the 422 already sent.
std::optional<json::Value> read_body(const Request& request, Response& response) {
  auto document = json::parse(request.body);
  if (!document) {
    send_invalid(response, "body", ValidationError{{}, document.error()});
    return std::nullopt;
  }
  return std::move(*document);
}

// ---- The checks every request passes before its route ----

// A browser sends the name it resolved: refusing every other name keeps a
// rebound DNS name of some web page from reaching the bridge.
bool host_allowed(const Request& request, const std::vector<std::string>& allowed_hosts) {
  return request.header_count("Host") == 1 &&
         std::find(allowed_hosts.begin(), allowed_hosts.end(), text::ascii_lower(request.header("Host"))) !=
             allowed_hosts.end();
}

bool is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.has_header("Origin") &&
         request.has_header("Access-Control-Request-Method");
}

void answer_preflight(const Request& request, Response& response) {
  response.set_header("Vary", "Origin");
  const std::string origin = request.header("Origin");
  const std::string method = request.header("Access-Control-Request-Method");
  if (!is_allowed_origin(origin)) {
    response.status = 400;
    response.set_content("Disallowed CORS origin", "text/plain; charset=utf-8");
    return;
  }
  if (method != "GET" && method != "POST") {
    response.status = 400;
    response.set_content("Disallowed CORS method", "text/plain; charset=utf-8");
    return;
  }
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Methods", "GET, POST");
  if (request.has_header("Access-Control-Request-Headers"))
    response.set_header("Access-Control-Allow-Headers", request.header("Access-Control-Request-Headers"));
  response.set_header("Access-Control-Max-Age", "600");
  response.status = 200;
  response.set_content("OK", "text/plain; charset=utf-8");
}

// The route the request names, or none once an error is sent: a path
// nobody serves, or a method the route does not take.
std::optional<Match> route_for(const Request& request, Response& response) {
  const Match match = match_route(request.path);
  if (match.route == Route::none) {
    send_error(response, 404, "Not Found");
    return std::nullopt;
  }
  const bool is_get = request.method == "GET" || request.method == "HEAD";
  const bool is_post = request.method == "POST";
  if (!(is_get && match.get) && !(is_post && match.post)) {
    response.set_header("Allow", match.get && match.post ? "GET, POST" : match.get ? "GET" : "POST");
    send_error(response, 405, "Method Not Allowed");
    return std::nullopt;
  }
  return match;
}

// Only a page of ours (or a program, which sends no Origin) may post, and
// only as JSON: a form or a text/plain post from another page would
// otherwise need no preflight at all. False once the refusal is sent.
bool post_allowed(const Request& request, Response& response, const std::vector<std::string>& own_origins) {
  const std::string origin = request.header("Origin");
  if (request.has_header("Origin") && !is_allowed_origin(origin) &&
      std::find(own_origins.begin(), own_origins.end(), origin) == own_origins.end()) {
    send_error(response, 403, "Origin not allowed");
    return false;
  }
  if (media_type(request.header("Content-Type")) != "application/json") {
    send_error(response, 415, "Content-Type must be application/json");
    return false;
  }
  if (request.body.size() > kMaxBodyBytes) {
    send_error(response, 413, "Request body is too large");
    return false;
  }
  return true;
}

// ---- One handler per route ----

void get_health(const EventStore& store, Response& response) {
  std::string body = "{\"status\":\"ok\",\"api_version\":";
  json::write_string(body, kApiVersion);
  body += ",\"latest_sequence\":";
  body += std::to_string(store.latest_sequence());
  body += '}';
  send_json(response, 200, std::move(body));
}

void post_session(EventStore& store, const Request& request, Response& response) {
  const std::string now = time::now_rfc3339();
  auto document = read_body(request, response);
  if (!document) return;
  auto session = session_input_from_json(*document);
  if (!session) return send_invalid(response, "body", session.error());
  // The title becomes part of the event's text, which has its own limit.
  if (text::code_point_count(session->title) > kMaxTitleChars)
    return send_invalid(
        response, "body",
        ValidationError{{"title"}, "title must be at most " + std::to_string(kMaxTitleChars) + " characters"}
    );
  EventInput input;
  input.type = EventType::session;
  input.session_id = std::move(session->session_id);
  input.speaker = Speaker::system;
  input.text = std::string(kSessionTextPrefix) + session->title;
  input.metadata = json::Value::object({{"title", session->title}});
  input.occurred_at = now;
  // The title is the event's metadata too, which has a limit of its own
  // in bytes as written.
  if (check(input))
    return send_invalid(
        response, "body",
        ValidationError{
            {"title"}, "title must fit in metadata of at most " + std::to_string(kMaxEventMetadataBytes) + " bytes"}
    );
  send_json(response, 200, store.append(std::move(input))->json);
}

void post_event(EventStore& store, const Request& request, Response& response) {
  const std::string now = time::now_rfc3339();
  auto document = read_body(request, response);
  if (!document) return;
  auto input = event_input_from_json(*document, now);
  if (!input) return send_invalid(response, "body", input.error());
  send_json(response, 200, store.append(std::move(*input))->json);
}

void get_events(const EventStore& store, const Request& request, Response& response) {
  std::int64_t after = 0;
  std::int64_t limit = static_cast<std::int64_t>(kDefaultBatchLimit);
  if (request.has_param("after")) {
    auto value = parse_query_integer(request.param("after"));
    if (!value || *value < 0)
      return send_invalid(response, "query", ValidationError{{"after"}, "after must be an integer of at least 0"});
    after = *value;
  }
  if (request.has_param("limit")) {
    auto value = parse_query_integer(request.param("limit"));
    if (!value || *value < 1 || *value > kMaxBatchLimit)
      return send_invalid(
          response, "query",
          ValidationError{{"limit"}, "limit must be an integer from 1 to " + std::to_string(kMaxBatchLimit)}
      );
    limit = *value;
  }
  // A smaller batch within the room still reaches the poller whole: its
  // latest_sequence sends it back for the rest.
  const std::size_t room = std::min(kMaxBatchBytes, request.answer_room);
  const StoredBatch batch = store.after(after, static_cast<std::size_t>(limit), room);
  // Not even its first event fits: refused before a byte is copied.
  if (written_batch_bytes(batch) > request.answer_room) {
    response.set_header("Retry-After", "1");
    return send_error(response, 503, "Service Unavailable");
  }
  send_json(response, 200, write_batch(batch));
}

void get_screenshot(const std::filesystem::path& folder, std::string_view name, Response& response) {
  std::filesystem::path file;
  switch (find_screenshot(folder, name, file)) {
    case ScreenshotLookup::invalid_name: return send_error(response, 400, "Invalid screenshot name");
    case ScreenshotLookup::not_found: return send_error(response, 404, "Screenshot not found");
    case ScreenshotLookup::found: break;
  }
  auto bytes = read_file(file, kMaxServedFileBytes);
  if (!bytes) return send_error(response, 404, "Screenshot not found");
  response.status = 200;
  response.set_content(std::move(*bytes), "image/png");
}

// The page itself: index.html at /, the service worker, and /assets/.
void get_page_file(const std::filesystem::path& folder, const Match& match, Response& response) {
  const std::string_view relative = match.route == Route::index            ? "index.html"
                                    : match.route == Route::service_worker ? "sw.js"
                                                                           : match.rest;
  auto file = file_inside(folder, relative);
  if (!file) return send_error(response, 404, "Not Found");
  send_file(response, *file, match.route == Route::service_worker ? "application/javascript" : media_type_for(*file));
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(x) < lower(y);
  });
}

void Response::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  headers.erase("Content-Type");
  set_header("Content-Type", std::string(type));
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& field) {
    return iequals(field.first, name);
  }));
}

std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return {};
}

bool Request::has_param(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& param) { return param.first == name; });
}

std::string Request::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

App::App(EventStore& store, AppConfig config) : store_(store), config_(std::move(config)) {
  config_.screenshot_dir = resolve_folder(config_.screenshot_dir);
  config_.ui_dir = resolve_folder(config_.ui_dir);
  const std::string port = std::to_string(config_.port);
  const std::string host = text::ascii_lower(host_for_url(config_.host));
  allowed_hosts_.push_back(host + ":" + port);
  own_origins_.push_back("http://" + host + ":" + port);
  if (is_loopback_host(config_.host) && host != "localhost") {
    allowed_hosts_.push_back("localhost:" + port);
    own_origins_.push_back("http://localhost:" + port);
  }
}

void App::handle(const Request& request, Response& response) const {
  if (!host_allowed(request, allowed_hosts_)) return send_error(response, 400, "Invalid host header");
  // Two readers of one request could each take a different Origin as the
  // one that counts (this one takes the first), so a request with more than
  // one is nobody's.
  if (request.header_count("Origin") > 1) return send_error(response, 403, "Origin not allowed");
  if (is_preflight(request)) return answer_preflight(request, response);
  if (request.has_header("Origin")) {
    response.set_header("Vary", "Origin");
    if (is_allowed_origin(request.header("Origin")))
      response.set_header("Access-Control-Allow-Origin", request.header("Origin"));
  }
  const std::optional<Match> match = route_for(request, response);
  if (!match) return;
  const bool is_post = request.method == "POST";
  if (is_post && !post_allowed(request, response, own_origins_)) return;

  switch (match->route) {
    case Route::health: return get_health(store_, response);
    case Route::sessions: return post_session(store_, request, response);
    case Route::events: return is_post ? post_event(store_, request, response) : get_events(store_, request, response);
    case Route::screenshot: return get_screenshot(config_.screenshot_dir, match->rest, response);
    case Route::index:
    case Route::service_worker:
    case Route::asset: return get_page_file(config_.ui_dir, *match, response);
    case Route::none: break;
  }
  send_error(response, 404, "Not Found");
}

void App::refuse(Response& response, int status) {
  switch (status) {
    case 411: return send_error(response, 411, "Length Required");
    case 413: return send_error(response, 413, "Request body is too large");
    case 414: return send_error(response, 414, "Request URI is too long");
    case 431: return send_error(response, 431, "Request headers are too large");
    case 500: return send_error(response, 500, "Internal Server Error");
    case 501: return send_error(response, 501, "Not Implemented");
    case 503: return send_error(response, 503, "Service Unavailable");
    default: return send_error(response, status, "Bad Request");
  }
}

}  // namespace tovrin::sidecar::bridge
