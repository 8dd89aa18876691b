#pragma once
// The fourteen workspace record kinds. Kinds compare byte for byte: no
// trimming, no case folding.

#include <array>
#include <string_view>

#include "common/result.h"

namespace tovrin::records {

inline constexpr std::array<std::string_view, 14> kRecordKinds = {
    "application",
    "candidate_profile",
    "application_batch",
    "application_campaign_run",
    "application_target",
    "application_attempt",
    "application_receipt",
    "application_outbox",
    "assessment",
    "document",
    "connector",
    "automation",
    "goal",
    "support_ticket",
};

bool is_record_kind(std::string_view kind);

// "unsupported workspace record kind" for anything but the fourteen kinds.
Status check_record_kind(std::string_view kind);

}  // namespace tovrin::records
