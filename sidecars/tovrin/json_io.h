#pragma once
// Reading of JSON documents from outside (request bodies).

#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::sidecar::json_io {

// Parses one complete document; the failure is a reader message.
Result<json::Value> parse(std::string_view text);

}  // namespace tovrin::sidecar::json_io
