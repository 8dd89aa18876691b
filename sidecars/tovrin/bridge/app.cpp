#include "sidecars/tovrin/bridge/app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/json/writer.h"
#include "common/text.h"
#include "common/time.h"
#include "sidecars/tovrin/bridge/files.h"
#include "common/json/reader.h"

namespace tovrin::sidecar::bridge {
namespace {

using httplib::Request;
using httplib::Response;

// Screenshots and the page's files are read whole; nothing the bridge serves
// comes near this.
constexpr std::size_t kMaxServedFileBytes = 64u << 20;
constexpr std::int64_t kMaxBatchLimit = 1000;
// A session event's text is "Session started: " and the title.
constexpr std::string_view kSessionTextPrefix = "Session started: ";
constexpr std::size_t kMaxTitleChars = kMaxEventTextChars - 17;
static_assert(kSessionTextPrefix.size() == 17);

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
  response.set_content(std::move(*bytes), std::string(type).c_str());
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

}  // namespace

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
  // A browser sends the name it resolved: refusing every other name keeps a
  // rebound DNS name of some web page from reaching the bridge.
  if (request.get_header_value_count("Host") != 1 ||
      std::find(allowed_hosts_.begin(), allowed_hosts_.end(), text::ascii_lower(request.get_header_value("Host"))) ==
          allowed_hosts_.end())
    return send_error(response, 400, "Invalid host header");

  const bool has_origin = request.has_header("Origin");
  const std::string origin = request.get_header_value("Origin");
  const bool granted = has_origin && is_allowed_origin(origin);

  if (request.method == "OPTIONS" && has_origin && request.has_header("Access-Control-Request-Method")) {
    response.set_header("Vary", "Origin");
    const std::string method = request.get_header_value("Access-Control-Request-Method");
    if (!granted) {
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
      response.set_header("Access-Control-Allow-Headers", request.get_header_value("Access-Control-Request-Headers"));
    response.set_header("Access-Control-Max-Age", "600");
    response.status = 200;
    response.set_content("OK", "text/plain; charset=utf-8");
    return;
  }
  if (has_origin) response.set_header("Vary", "Origin");
  if (granted) response.set_header("Access-Control-Allow-Origin", origin);

  const Match match = match_route(request.path);
  if (match.route == Route::none) return send_error(response, 404, "Not Found");
  const bool is_get = request.method == "GET" || request.method == "HEAD";
  const bool is_post = request.method == "POST";
  if (!(is_get && match.get) && !(is_post && match.post)) {
    response.set_header("Allow", match.get && match.post ? "GET, POST" : match.get ? "GET" : "POST");
    return send_error(response, 405, "Method Not Allowed");
  }

  if (is_post) {
    // Only a page of ours (or a program, which sends no Origin) may post, and
    // only as JSON: a form or a text/plain post from another page would
    // otherwise need no preflight at all.
    if (has_origin && !granted && std::find(own_origins_.begin(), own_origins_.end(), origin) == own_origins_.end())
      return send_error(response, 403, "Origin not allowed");
    if (media_type(request.get_header_value("Content-Type")) != "application/json")
      return send_error(response, 415, "Content-Type must be application/json");
    if (request.body.size() > kMaxBodyBytes) return send_error(response, 413, "Request body is too large");
  }

  switch (match.route) {
    case Route::health: {
      std::string body = "{\"status\":\"ok\",\"api_version\":";
      json::write_string(body, kApiVersion);
      body += ",\"latest_sequence\":";
      body += std::to_string(store_.latest_sequence());
      body += '}';
      return send_json(response, 200, std::move(body));
    }
    case Route::sessions: {
      const std::string now = time::now_rfc3339();
      auto document = read_body(request, response);
      if (!document) return;
      auto session = session_input_from_json(*document);
      if (!session) return send_invalid(response, "body", session.error());
      // The title becomes part of the event's text, which has its own limit.
      if (text::code_point_count(session->title) > kMaxTitleChars)
        return send_invalid(response, "body",
                            ValidationError{{"title"}, "title must be at most " + std::to_string(kMaxTitleChars) +
                                                           " characters"});
      EventInput input;
      input.type = EventType::session;
      input.session_id = std::move(session->session_id);
      input.speaker = Speaker::system;
      input.text = std::string(kSessionTextPrefix) + session->title;
      input.metadata = json::Value::object({{"title", session->title}});
      input.occurred_at = now;
      return send_json(response, 200, store_.append(std::move(input))->json);
    }
    case Route::events: {
      if (is_post) {
        const std::string now = time::now_rfc3339();
        auto document = read_body(request, response);
        if (!document) return;
        auto input = event_input_from_json(*document, now);
        if (!input) return send_invalid(response, "body", input.error());
        return send_json(response, 200, store_.append(std::move(*input))->json);
      }
      std::int64_t after = 0;
      std::int64_t limit = static_cast<std::int64_t>(kDefaultBatchLimit);
      if (request.has_param("after")) {
        auto value = parse_query_integer(request.get_param_value("after"));
        if (!value || *value < 0)
          return send_invalid(response, "query", ValidationError{{"after"}, "after must be an integer of at least 0"});
        after = *value;
      }
      if (request.has_param("limit")) {
        auto value = parse_query_integer(request.get_param_value("limit"));
        if (!value || *value < 1 || *value > kMaxBatchLimit)
          return send_invalid(response, "query",
                              ValidationError{{"limit"}, "limit must be an integer from 1 to 1000"});
        limit = *value;
      }
      return send_json(response, 200, write_batch(store_.after(after, static_cast<std::size_t>(limit))));
    }
    case Route::screenshot: {
      std::filesystem::path file;
      switch (find_screenshot(config_.screenshot_dir, match.rest, file)) {
        case ScreenshotLookup::invalid_name: return send_error(response, 400, "Invalid screenshot name");
        case ScreenshotLookup::not_found: return send_error(response, 404, "Screenshot not found");
        case ScreenshotLookup::found: break;
      }
      auto bytes = read_file(file, kMaxServedFileBytes);
      if (!bytes) return send_error(response, 404, "Screenshot not found");
      response.status = 200;
      response.set_content(std::move(*bytes), "image/png");
      return;
    }
    case Route::index:
    case Route::service_worker:
    case Route::asset: {
      const std::string_view relative =
          match.route == Route::index ? "index.html" : match.route == Route::service_worker ? "sw.js" : match.rest;
      auto file = file_inside(config_.ui_dir, relative);
      if (!file) return send_error(response, 404, "Not Found");
      return send_file(response, *file,
                       match.route == Route::service_worker ? "application/javascript" : media_type_for(*file));
    }
    case Route::none: break;
  }
  send_error(response, 404, "Not Found");
}

httplib::Server::HandlerResponse App::handle_error(const Request&, Response& response) const {
  if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
  switch (response.status) {
    case 413: send_error(response, 413, "Request body is too large"); break;
    case 414: send_error(response, 414, "Request URI is too long"); break;
    case 404: send_error(response, 404, "Not Found"); break;
    case 500: send_error(response, 500, "Internal Server Error"); break;
    default: send_error(response, response.status, "Bad Request"); break;
  }
  return httplib::Server::HandlerResponse::Handled;
}

namespace {

// Outside bytes in a log line are shown, never interpreted by a terminal.
void append_printable(std::string& line, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      line += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    }
  }
}

void log_access(const Request& request, const Response& response) {
  std::string line = "INFO:     ";
  append_printable(line, request.remote_addr);
  line += ':';
  line += std::to_string(request.remote_port);
  line += " - \"";
  append_printable(line, request.method);
  line += ' ';
  append_printable(line, text::take_bytes(request.target, 2048));
  line += ' ';
  append_printable(line, request.version);
  line += "\" ";
  line += std::to_string(response.status);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<httplib::Server> create_server(const App& app) {
  auto server = std::make_unique<httplib::Server>();
  const auto handler = [&app](const Request& request, Response& response) { app.handle(request, response); };
  // One catch-all per method, so the application sees every request after its
  // body was read (a refusal never leaves a body unread on the connection)
  // and answers unknown paths and methods itself.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [&app](const Request& request, Response& response) { return app.handle_error(request, response); }));
  server->set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
    send_error(response, 500, "Internal Server Error");
  });
  server->set_payload_max_length(kMaxBodyBytes);
  server->set_logger(log_access);
  server->set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Headers and body go out in separate writes; with Nagle on, a poller's
  // delayed acknowledgement would hold every answer back.
  server->set_tcp_nodelay(true);
  server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  return server;
}

Status bind_server(httplib::Server& server, const std::string& host, int port) {
  errno = 0;
  if (server.bind_to_port(host, port)) return {};
  const int cause = errno;
  return fail("Could not listen on " + host_for_url(host) + ":" + std::to_string(port) + ": " +
              (cause ? std::strerror(cause) : "the address cannot be used"));
}

}  // namespace tovrin::sidecar::bridge
