#pragma once
// Who the application is and where its loopback services listen: the one
// place for each of these values; every other name, address and policy is
// joined from them. The build reads the package version (cmake/Identity.cmake)
// and the bridge's and the managed browser's host and ports (ui/identity.mjs,
// for the page's addresses) from this file, so keep each of those on one line
// in the form `kName = value;`.

#include <cstdint>
#include <string_view>

#include "common/constexpr_join.h"

namespace tovrin::identity {

// The reverse-DNS identifier: it names the data, state, cache and runtime
// folders and the instance lock, and it is the service of the secret-store
// items that hold the keys.
inline constexpr std::string_view kAppIdentifier = "org.tovrin.desktop";
inline constexpr std::string_view kProductName = "Tovrin";
// What the shell reports as the application's version.
inline constexpr std::string_view kAppVersion = "1.0.0";
// The version of the helper programs' package (the event bridge reports it).
inline constexpr std::string_view kPackageVersion = "0.1.0";

// The desktop window's page origin.
inline constexpr std::string_view kPageOrigin = "tovrin://localhost";

// Every local service listens on loopback only.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::uint16_t kBridgePort = 18765;
inline constexpr std::uint16_t kManagedBrowserPort = 9222;

namespace parts {
inline constexpr std::string_view kHttp = "http://";
inline constexpr std::string_view kLocalhost = "localhost";
inline constexpr std::string_view kColon = ":";
}  // namespace parts

inline constexpr std::string_view kBridgePortText = decimal_v<kBridgePort>;
inline constexpr std::string_view kManagedBrowserPortText = decimal_v<kManagedBrowserPort>;

// "http://127.0.0.1:18765": where the desktop's page reaches the bridge, and
// the origin of the page when the bridge serves it.
inline constexpr std::string_view kBridgeAddress = join_v<parts::kHttp, kLoopbackHost, parts::kColon, kBridgePortText>;
// "http://localhost:18765": the page served by the bridge under its other name.
inline constexpr std::string_view kBridgeLocalhostOrigin =
    join_v<parts::kHttp, parts::kLocalhost, parts::kColon, kBridgePortText>;
// "127.0.0.1:9222": the managed browser's debugging endpoint.
inline constexpr std::string_view kManagedBrowserEndpoint =
    join_v<kLoopbackHost, parts::kColon, kManagedBrowserPortText>;
// "http://127.0.0.1:9222": the same endpoint as the address the control
// program and the page are given by default.
inline constexpr std::string_view kManagedBrowserAddress = join_v<parts::kHttp, kManagedBrowserEndpoint>;

}  // namespace tovrin::identity
