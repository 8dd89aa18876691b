#pragma once
// A second bridge address, typed again: the check must refuse this.
inline constexpr std::string_view kBridge = "http://127.0.0.1:18765";
