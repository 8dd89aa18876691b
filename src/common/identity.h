#pragma once
// Who the application is and where its loopback services listen: the one
// place for each of these values. The build reads the package version
// (cmake/Identity.cmake) and the bridge's host and port (ui/identity.mjs, for
// the page's bridge address) from this file, so keep each of those on one
// line in the form `kName = value;`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::identity {

// The reverse-DNS identifier: it names the data, state, cache and runtime
// folders and the instance lock, and it is the service of the secret-store
// items that hold the keys.
inline constexpr std::string_view kApplicationIdentifier = "org.tovrin.desktop";
inline constexpr std::string_view kProductName = "Tovrin";
// What the shell reports as the application's version.
inline constexpr std::string_view kApplicationVersion = "1.0.0";
// The version of the helper programs' package (the event bridge reports it).
inline constexpr std::string_view kPackageVersion = "0.1.0";

// The desktop window's page origin.
inline constexpr std::string_view kPageOrigin = "tovrin://localhost";

// Every local service listens on loopback only.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::uint16_t kBridgePort = 18765;
inline constexpr std::uint16_t kManagedBrowserPort = 9222;

// "http://127.0.0.1:18765": where the desktop's page reaches the bridge.
std::string bridge_address();
// The origins of the page when the bridge serves it: "http://127.0.0.1:18765"
// and "http://localhost:18765".
std::vector<std::string> bridge_page_origins();
// "127.0.0.1:9222": the managed browser's debugging endpoint.
std::string managed_browser_endpoint();

}  // namespace tovrin::identity
