#include "common/json/messages.h"

#include <string>

namespace tovrin::json::msg {
namespace {

void append(std::string& out, std::string_view s) { out.append(s); }
void append(std::string& out, std::size_t n) { out.append(std::to_string(n)); }

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (append(out, parts), ...);
  return out;
}

}  // namespace

std::string with_position(std::string_view message, std::size_t line, std::size_t column) {
  return cat(message, " at line ", line, " column ", column);
}

std::string missing_field(std::string_view key) { return cat("missing field `", key, "`"); }

std::string duplicate_field(std::string_view key) { return cat("duplicate field `", key, "`"); }

std::string invalid_type(std::string_view description, std::string_view expected) {
  return cat("invalid type: ", description, ", expected ", expected);
}

std::string invalid_value(std::string_view description, std::string_view expected) {
  return cat("invalid value: ", description, ", expected ", expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return cat("invalid length ", length, ", expected ", expected);
}

std::string too_many_elements(std::size_t length) { return invalid_length(length, "fewer elements in array"); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return cat("unknown variant `", name, "`, there are no variants");
  std::string out = cat("unknown variant `", name, "`, expected ");
  if (variants.size() == 1) return out + cat("`", variants[0], "`");
  if (variants.size() == 2) return out + cat("`", variants[0], "` or `", variants[1], "`");
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += cat("`", variants[i], "`");
  }
  return out;
}

std::string struct_expectation(std::string_view name) { return cat("struct ", name); }

std::string positional_expectation(std::string_view name, std::size_t field_count) {
  return cat("struct ", name, " with ", field_count, field_count == 1 ? " element" : " elements");
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return cat("command ", command, " missing required key ", key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return cat("command ", command, " expected a value for key ", key, " but the IPC call used a bytes payload");
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return cat("invalid args `", key, "` for command `", command, "`: ", cause);
}

}  // namespace tovrin::json::msg
