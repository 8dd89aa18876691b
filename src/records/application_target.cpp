#include "records/application_target.h"

#include <utility>

#include "rules/target_check.h"

namespace tovrin::records {

std::string_view research_lane_name(ResearchLane lane) { return kResearchLaneNames[static_cast<std::size_t>(lane)]; }

void write_json(json::Writer& w, ResearchLane lane) { w.string(research_lane_name(lane)); }

json::Value json_value(ResearchLane lane) { return json::Value(std::string(research_lane_name(lane))); }

Result<ApplicationTarget> check_application_target(ApplicationTarget target) {
  TRY(rules::check_application_target(rules::TargetFacts{
      .company = target.company,
      .role = target.role,
      .authoritative_url = target.authoritative_url,
      .priority = target.priority,
      .tokens_used = target.tokens_used,
  }));
  return target;
}

}  // namespace tovrin::records
