#pragma once
// One job opportunity as the page hands it to every application command, and
// the research lane it came from. The field order is the order of the
// positional JSON form and of the written object (its field table in
// decoders.cpp drives both).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/result.h"

namespace tovrin::records {

enum class ResearchLane : std::uint8_t {
  linkedin_dm,
  linkedin_jobs,
  linkedin_feed,
  verified_email,
  direct_ats,
  investor_network,
  staffing_partner,
};

// The lane names in declaration order; they are also the JSON form.
inline constexpr std::array<std::string_view, 7> kResearchLaneNames = {
    "linkedin_dm", "linkedin_jobs",    "linkedin_feed",    "verified_email",
    "direct_ats",  "investor_network", "staffing_partner",
};

std::string_view research_lane_name(ResearchLane lane);
// A lane is written as its name.
void write_json(json::Writer& w, ResearchLane lane);
json::Value json_value(ResearchLane lane);

struct ApplicationTarget {
  std::string id;        // id of the application_target record
  std::string batch_id;  // batchId
  std::string company;
  std::string role;
  ResearchLane lane = ResearchLane::linkedin_dm;
  std::string authoritative_url;             // authoritativeUrl
  std::string external_job_id;               // externalJobId, default empty
  std::string location;                      // default empty
  std::vector<std::string> source_evidence;  // sourceEvidence, default empty
  std::string priority;
  std::string state;
  std::uint32_t tokens_used = 0;  // tokensUsed, default 0

  bool operator==(const ApplicationTarget&) const = default;
};

// The target rule of the pure rules (company, role, URL, token cap) on the
// command input type; the target comes back unchanged.
Result<ApplicationTarget> check_application_target(ApplicationTarget target);

}  // namespace tovrin::records
