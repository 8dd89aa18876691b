#pragma once
// The bridge's HTTP application: routes, cross-origin rules and the guards
// that keep other web pages from posting events or reading transcripts.

#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

#include "common/identity.h"
#include "sidecars/tovrin/state.h"

namespace tovrin::sidecar::bridge {

inline constexpr std::string_view kTitle = "Tovrin Bridge";
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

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
  void handle(const httplib::Request& request, httplib::Response& response) const;

  // Answers the framework's own refusals (an oversized body, a malformed
  // request line) in the same error form as the routes.
  httplib::Server::HandlerResponse handle_error(const httplib::Request& request, httplib::Response& response) const;

  const AppConfig& config() const { return config_; }

 private:
  EventStore& store_;
  AppConfig config_;
  std::vector<std::string> allowed_hosts_;
  std::vector<std::string> own_origins_;
};

// A server with the application's routes, body cap, socket options and
// access log installed. `app` must outlive it.
std::unique_ptr<httplib::Server> create_server(const App& app);

// Binds without SO_REUSEPORT, so a second bridge on the same port fails here
// instead of sharing it. The failure names the address and the cause.
Status bind_server(httplib::Server& server, const std::string& host, int port);

}  // namespace tovrin::sidecar::bridge
