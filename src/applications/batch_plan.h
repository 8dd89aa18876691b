#pragma once
// How a research batch of a given size is split over the seven research
// lanes. Pure; the page turns the plan into its batch records.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/json/writer.h"
#include "applications/limits.h"
#include "common/result.h"
#include "records/application_target.h"

namespace tovrin::applications {

// The outreach channel a lane's targets are reached through.
std::string_view research_lane_channel(records::ResearchLane lane);

struct LaneShare {
  records::ResearchLane lane;
  std::uint32_t thirtieths;  // 0 for the lane that takes the remainder
};

// The lanes in share-table order; the last one takes what the others leave.
extern const std::array<LaneShare, 7> kLaneShares;

struct LaneCount {
  records::ResearchLane lane;
  std::uint32_t count = 0;
};

struct ApplicationBatchPlan {
  std::uint32_t total = 0;
  std::array<LaneCount, 7> lanes{};  // share-table order
};

// "Application batch size must be between 1 and 250" outside 1..250.
Result<ApplicationBatchPlan> plan_application_batch(std::uint32_t total);

// Keys in byte order: lanes, p1TokenCap, standardTokenCap, total; each lane
// entry as channel, count, lane.
void write_json(json::Writer& w, const ApplicationBatchPlan& plan);

}  // namespace tovrin::applications
