#pragma once
// The request files of one-shot runs: a JSON object the desktop writes
// (owner-only, deleted after the run) and names on the command line.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::control {

inline constexpr std::size_t kRequestFileLimit = 8u << 20;

// The file (made absolute) read as UTF-8 and decoded as one JSON object.
Result<json::Value> read_request_file(const std::filesystem::path& path);

// A required text member; a missing or mistyped one fails with the
// decoder's message ("missing field `targetId`").
Result<std::string> request_text(const json::Value& request, std::string_view key);
// The required `profile` object.
Result<json::Value> request_profile(const json::Value& request);
// The members every form step reads, in the order their messages follow:
// `targetId`, `authoritativeUrl`, `profile`, then `approvedTargetId` when the
// step acts on the form.
struct FormRequest {
  std::string target_id;
  std::string url;
  json::Value profile;
  std::string approved_target_id;
};
Result<FormRequest> read_form_request(const json::Value& request, bool with_approval);
// The optional `targetIds` list of texts (absent: empty).
Result<std::vector<std::string>> request_target_ids(const json::Value& request);

}  // namespace tovrin::control
