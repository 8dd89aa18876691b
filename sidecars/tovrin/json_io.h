#pragma once
// The sidecars' JSON reading and writing, in one place.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovrin::sidecar::json_io {

// Parses one complete document; the failure is a reader message.
Result<nlohmann::json> parse(std::string_view text);

void write_string(std::string& out, std::string_view text);
void write_integer(std::string& out, std::int64_t value);
// Shortest form that reads back the same; a whole number keeps ".0".
void write_double(std::string& out, double value);
// Generic values: compact, object keys in ascending byte order.
void write_value(std::string& out, const nlohmann::json& value);

}  // namespace tovrin::sidecar::json_io
