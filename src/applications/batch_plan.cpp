#include "applications/batch_plan.h"

#include "rules/target_check.h"

namespace tovrin::applications {

using records::ResearchLane;

const std::array<LaneShare, 7> kLaneShares = {{
    {ResearchLane::direct_ats, 12},
    {ResearchLane::linkedin_jobs, 6},
    {ResearchLane::linkedin_dm, 2},
    {ResearchLane::linkedin_feed, 2},
    {ResearchLane::verified_email, 3},
    {ResearchLane::investor_network, 2},
    {ResearchLane::staffing_partner, 0},
}};

std::string_view research_lane_channel(ResearchLane lane) {
  switch (lane) {
    case ResearchLane::direct_ats: return "direct_research";
    case ResearchLane::linkedin_jobs:
    case ResearchLane::linkedin_dm:
    case ResearchLane::linkedin_feed: return "linkedin";
    case ResearchLane::verified_email: return "verified_email";
    case ResearchLane::investor_network: return "investor_network";
    case ResearchLane::staffing_partner: return "staffing_recruitment";
  }
  return "";
}

Result<ApplicationBatchPlan> plan_application_batch(std::uint32_t total) {
  if (total < 1 || total > kMaxBatchSize)
    return fail("Application batch size must be between 1 and " + std::to_string(kMaxBatchSize));
  ApplicationBatchPlan plan;
  plan.total = total;
  std::uint32_t assigned = 0;
  for (std::size_t i = 0; i + 1 < kLaneShares.size(); ++i) {
    const std::uint32_t count = total * kLaneShares[i].thirtieths / 30;
    plan.lanes[i] = {kLaneShares[i].lane, count};
    assigned += count;
  }
  plan.lanes.back() = {kLaneShares.back().lane, assigned > total ? 0 : total - assigned};
  return plan;
}

void write_json(json::Writer& w, const ApplicationBatchPlan& plan) {
  w.begin_object();
  w.key("lanes");
  w.begin_array();
  for (const LaneCount& entry : plan.lanes) {
    w.begin_object();
    w.key("channel");
    w.string(research_lane_channel(entry.lane));
    w.key("count");
    w.unsigned_integer(entry.count);
    w.key("lane");
    w.string(records::research_lane_name(entry.lane));
    w.end_object();
  }
  w.end_array();
  w.key("p1TokenCap");
  w.unsigned_integer(rules::kP1TokenCap);
  w.key("standardTokenCap");
  w.unsigned_integer(rules::kStandardTokenCap);
  w.key("total");
  w.unsigned_integer(plan.total);
  w.end_object();
}

}  // namespace tovrin::applications
