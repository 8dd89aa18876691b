#pragma once
// Splits newly found targets into those the workspace does not know yet and
// those it already holds, by the application duplicate key.

#include <span>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "records/application_target.h"
#include "records/decoders.h"

namespace tovrin::applications {

struct TargetDedupeResult {
  std::vector<records::ApplicationTarget> accepted;    // state "deduplicated"
  std::vector<records::ApplicationTarget> suppressed;  // state "duplicate_suppressed"
};

// Known keys are compared byte for byte as given. Each accepted target's key
// joins the known set, so the second of two equal targets is suppressed. A
// job id that cannot key a target (its company normalises to nothing) leaves
// it to its URL key. A target without any key (no URL, and a company or role
// that normalises to nothing) is always accepted and suppresses nothing. Both
// lists keep the incoming order.
TargetDedupeResult dedupe_target_batch(
    std::span<const records::ApplicationTarget> incoming, std::span<const std::string> known_keys
);

// {"accepted":[..],"suppressed":[..]}
const json::StructSpec<TargetDedupeResult>& json_struct(json::Tag<TargetDedupeResult>);

}  // namespace tovrin::applications
