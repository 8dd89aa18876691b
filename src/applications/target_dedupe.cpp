#include "applications/target_dedupe.h"

#include <unordered_set>

#include "common/json/decode.h"
#include "records/decoders.h"
#include "rules/duplicate_key.h"
#include "rules/target_state.h"

namespace tovrin::applications {

TargetDedupeResult dedupe_target_batch(
    std::span<const records::ApplicationTarget> incoming, std::span<const std::string> known_keys
) {
  std::unordered_set<std::string> seen(known_keys.begin(), known_keys.end());
  TargetDedupeResult result;
  for (const auto& target : incoming) {
    std::string key =
        rules::application_duplicate_key(target.company, target.role, target.external_job_id, target.authoritative_url);
    records::ApplicationTarget out = target;
    if (!key.empty() && seen.contains(key)) {
      out.state = rules::target_state::duplicate_suppressed;
      result.suppressed.push_back(std::move(out));
      continue;
    }
    if (!key.empty()) seen.insert(std::move(key));
    out.state = rules::target_state::deduplicated;
    result.accepted.push_back(std::move(out));
  }
  return result;
}

const json::StructSpec<TargetDedupeResult>& json_struct(json::Tag<TargetDedupeResult>) {
  static const json::StructSpec<TargetDedupeResult> spec(
      "TargetDedupeResult",
      {
          json::field<&TargetDedupeResult::accepted>("accepted"),
          json::field<&TargetDedupeResult::suppressed>("suppressed"),
      }
  );
  return spec;
}

}  // namespace tovrin::applications
