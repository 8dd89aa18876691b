#pragma once
// The home of the ports: a copy here is no copy.
inline constexpr std::uint16_t kBridgePort = 18765;
