#include "sidecars/tovrin/control/request.h"

#include "common/json/messages.h"
#include "common/json/reader.h"
#include "common/regular_file.h"
#include "common/text.h"

namespace tovrin::control {

Result<json::Value> read_request_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected("Could not read request file " + path.string() + ": " + error.message());
  auto bytes = read_regular_file(absolute, kRequestFileLimit);
  if (!bytes) return std::unexpected("Could not read request file " + absolute.string() + ": " + bytes.error());
  TRY(text::check_outside_text(*bytes, kRequestFileLimit, "Request file"));
  auto document = TRY(json::parse(*bytes));
  if (!document.is_object()) {
    return std::unexpected(
        json::msg::invalid_type(json::describe(document), json::msg::struct_expectation("ApplicationControlRequest"))
    );
  }
  return document;
}

Result<std::string> request_text(const json::Value& request, std::string_view key) {
  auto found = request.find(key);
  if (found == request.end()) return std::unexpected(json::msg::missing_field(key));
  if (!found->is_string())
    return std::unexpected(json::msg::invalid_type(json::describe(*found), json::msg::kExpectString));
  return found->get<std::string>();
}

Result<json::Value> request_profile(const json::Value& request) {
  auto found = request.find("profile");
  if (found == request.end()) return std::unexpected(json::msg::missing_field("profile"));
  if (!found->is_object())
    return std::unexpected(json::msg::invalid_type(json::describe(*found), json::msg::kExpectMap));
  return *found;
}

Result<std::vector<std::string>> request_target_ids(const json::Value& request) {
  auto found = request.find("targetIds");
  std::vector<std::string> ids;
  if (found == request.end()) return ids;
  if (!found->is_array()) return std::unexpected(std::string("targetIds must be an array of application target IDs"));
  for (const auto& item : *found) {
    if (!item.is_string()) return std::unexpected(std::string("targetIds must be an array of application target IDs"));
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

Result<FormRequest> read_form_request(const json::Value& request, bool with_approval) {
  FormRequest form;
  form.target_id = TRY(request_text(request, "targetId"));
  form.url = TRY(request_text(request, "authoritativeUrl"));
  form.profile = TRY(request_profile(request));
  if (with_approval) form.approved_target_id = TRY(request_text(request, "approvedTargetId"));
  return form;
}

}  // namespace tovrin::control
