#pragma once
// The bridge's HTTP application: routes, cross-origin rules and the guards
// that keep other web pages from posting events or reading transcripts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "sidecars/tovrin/state.h"

namespace tovrin::sidecar::bridge {

inline constexpr std::string_view kTitle = "Tovrin Bridge";
// A posted body: an event at its largest text and metadata fits with room
// to spare, and a client cannot make the bridge hold more than this a request.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// A request as the server has read it: the path percent-decoded, the query
// split into parameters, the body whole.
struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  // The most bytes of answer the server can still keep for this request's
  // client while it reads slowly. A route that gathers a large answer keeps
  // within it where it can; the server refuses an answer that does not fit.
  std::size_t answer_room = SIZE_MAX;

  // Header names compare without regard to case; the first value counts.
  bool has_header(std::string_view name) const { return header_count(name) > 0; }
  std::size_t header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string param(std::string_view name) const;
};

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// An answer; its headers go out sorted by name without regard to case.
struct Response {
  int status = -1;
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;

  void set_header(std::string name, std::string value) { headers.emplace(std::move(name), std::move(value)); }
  void set_content(std::string content, std::string_view type);
};

struct AppConfig {
  // The address and port the server listens on; requests must name them in
  // their Host header.
  std::string host{identity::kLoopbackHost};
  int port = identity::kBridgePort;
  std::filesystem::path screenshot_dir;
  std::filesystem::path ui_dir;
};

// The origins granted cross-origin access: the two loopback origins of the
// page served by the bridge on its default port and the desktop window's page
// origin.
inline constexpr std::string_view kAllowedOrigins[] = {
    identity::kBridgeAddress,
    identity::kBridgeLocalhostOrigin,
    identity::kPageOrigin,
};

class App {
 public:
  // Resolves both folders; the store outlives the application.
  App(EventStore& store, AppConfig config);

  // Every request goes through here once its body has been read.
  void handle(const Request& request, Response& response) const;

  // Answers the server's own refusals (an oversized body, a malformed
  // request line) in the same error form as the routes.
  static void refuse(Response& response, int status);

  const AppConfig& config() const { return config_; }

 private:
  EventStore& store_;
  AppConfig config_;
  std::vector<std::string> allowed_hosts_;
  std::vector<std::string> own_origins_;
};

}  // namespace tovrin::sidecar::bridge
