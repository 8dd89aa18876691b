#include "json_io.h"

#include "common/text.h"

namespace tovrin::sidecar::json_io {

Result<json::Value> parse(std::string_view text) {
  if (!text::is_valid_utf8(text)) return fail("invalid unicode code point");
  auto value = json::Value::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("malformed JSON");
  return value;
}

}  // namespace tovrin::sidecar::json_io
