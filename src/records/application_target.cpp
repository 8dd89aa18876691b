#include "records/application_target.h"

namespace tovrin::records {

std::string_view research_lane_name(ResearchLane lane) {
  return kResearchLaneNames[static_cast<std::size_t>(lane)];
}

std::optional<ResearchLane> research_lane_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kResearchLaneNames.size(); ++i) {
    if (kResearchLaneNames[i] == name) return static_cast<ResearchLane>(i);
  }
  return std::nullopt;
}

}  // namespace tovrin::records
