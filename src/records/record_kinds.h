#pragma once
// The fourteen workspace record kinds, and the other entity kinds activity
// entries and sync items name. Kinds compare byte for byte: no trimming, no
// case folding. Code names a kind only through these constants.

#include <array>
#include <string_view>

#include "common/result.h"

namespace tovrin::records {

namespace record_kind {
inline constexpr std::string_view application = "application";
inline constexpr std::string_view candidate_profile = "candidate_profile";
inline constexpr std::string_view application_batch = "application_batch";
inline constexpr std::string_view application_campaign_run = "application_campaign_run";
inline constexpr std::string_view application_target = "application_target";
inline constexpr std::string_view application_attempt = "application_attempt";
inline constexpr std::string_view application_receipt = "application_receipt";
inline constexpr std::string_view application_outbox = "application_outbox";
inline constexpr std::string_view assessment = "assessment";
inline constexpr std::string_view document = "document";
inline constexpr std::string_view connector = "connector";
inline constexpr std::string_view automation = "automation";
inline constexpr std::string_view goal = "goal";
inline constexpr std::string_view support_ticket = "support_ticket";
}  // namespace record_kind

// Entity kinds that are not workspace records.
namespace entity_kind {
inline constexpr std::string_view interview = "interview";
inline constexpr std::string_view settings = "settings";
}  // namespace entity_kind

inline constexpr std::array<std::string_view, 14> kRecordKinds = {
    record_kind::application,
    record_kind::candidate_profile,
    record_kind::application_batch,
    record_kind::application_campaign_run,
    record_kind::application_target,
    record_kind::application_attempt,
    record_kind::application_receipt,
    record_kind::application_outbox,
    record_kind::assessment,
    record_kind::document,
    record_kind::connector,
    record_kind::automation,
    record_kind::goal,
    record_kind::support_ticket,
};

bool is_record_kind(std::string_view kind);

// "unsupported workspace record kind" for anything but the fourteen kinds.
Status check_record_kind(std::string_view kind);

}  // namespace tovrin::records
