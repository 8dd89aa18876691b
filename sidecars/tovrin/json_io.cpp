#include "json_io.h"

#include <charconv>

namespace tovrin::sidecar::json_io {

Result<nlohmann::json> parse(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("malformed JSON");
  return value;
}

void write_string(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_integer(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_double(std::string& out, double value) {
  out += nlohmann::json(value).dump();
}

void write_value(std::string& out, const nlohmann::json& value) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovrin::sidecar::json_io
