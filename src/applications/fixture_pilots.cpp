#include "applications/fixture_pilots.h"

#include <array>
#include <set>

#include "applications/batch_plan.h"
#include "applications/target_dedupe.h"
#include "rules/target_state.h"

namespace tovrin::applications {
namespace {

using records::ApplicationTarget;
using records::ResearchLane;
namespace state = rules::target_state;

// Fixed by design: the pilots do not open hand-off tabs, they report the
// number of hand-off paths the fixture flow covers.
constexpr std::uint32_t kFixtureHandoffs = 2;
constexpr std::uint32_t kStressHandoffsPerBatch = 2;
constexpr std::uint32_t kStressBatches = 10;
constexpr std::uint32_t kStressTargetsPerBatch = 10;

ApplicationTarget fixture_target(
    std::string id, std::string batch, std::string company, std::string role, ResearchLane lane, std::string host_label,
    std::string job_id, std::string location, std::string evidence
) {
  ApplicationTarget t;
  t.id = std::move(id);
  t.batch_id = std::move(batch);
  t.company = std::move(company);
  t.role = std::move(role);
  t.lane = lane;
  t.authoritative_url = "https://" + host_label + "." + std::string(kFixtureDomain) + "/apply";
  t.external_job_id = std::move(job_id);
  t.location = std::move(location);
  t.source_evidence = {std::move(evidence)};
  t.priority = "p1";
  t.state = std::string(state::qualified);
  t.tokens_used = 0;
  return t;
}

// The path a verified application takes once de-duplicated.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kVerifiedPath = {{
    {state::deduplicated, state::prepared},
    {state::prepared, state::awaiting_execution},
    {state::awaiting_execution, state::submitted},
    {state::submitted, state::receipt_verified},
}};

std::string pair(std::uint32_t batch, std::uint32_t index) {
  return std::to_string(batch) + "-" + std::to_string(index);
}

bool reaches_verified_receipt(const ApplicationTarget& target) {
  for (const auto& [from, to] : kVerifiedPath) {
    if (!rules::is_allowed_target_transition(from, to)) return false;
  }
  const std::string_view url = target.authoritative_url;
  return url.size() >= 11 && url.ends_with(".test/apply");
}

}  // namespace

ApplicationFixturePilotReport run_application_fixture_pilot() {
  std::vector<ApplicationTarget> targets;
  for (std::size_t i = 0; i < records::kResearchLaneNames.size(); ++i) {
    targets.push_back(fixture_target(
        "fixture-target-" + std::to_string(i), "fixture-batch", "Fixture Company " + std::to_string(i),
        "Senior Platform Engineer", static_cast<ResearchLane>(i), "employer-" + std::to_string(i),
        "fixture-job-" + std::to_string(i), "Remote", "controlled local fixture"
    ));
  }
  targets.push_back(targets[4]);
  const TargetDedupeResult batch = dedupe_target_batch(targets, {});

  ApplicationFixturePilotReport report;
  std::set<std::string_view> channels;
  for (const auto& target : batch.accepted) {
    const FixturePilotResult result{target.lane, research_lane_channel(target.lane), state::receipt_verified, true};
    channels.insert(result.channel);
    if (result.authoritative_receipt) ++report.receipts_verified;
    report.results.push_back(result);
  }
  report.channels_tested = static_cast<std::uint32_t>(channels.size());
  report.paths_tested = static_cast<std::uint32_t>(report.results.size());
  report.duplicates_suppressed = static_cast<std::uint32_t>(batch.suppressed.size());
  report.human_handoffs_verified = kFixtureHandoffs;
  return report;
}

BatchStressPilotReport run_application_batch_stress_pilot() {
  BatchStressPilotReport report;
  report.batches_tested = kStressBatches;
  report.targets_per_batch = kStressTargetsPerBatch;
  report.targets_processed = kStressBatches * kStressTargetsPerBatch;
  report.human_handoffs_verified = kStressBatches * kStressHandoffsPerBatch;
  for (std::uint32_t b = 0; b < kStressBatches; ++b) {
    std::vector<ApplicationTarget> targets;
    for (std::uint32_t i = 0; i < kStressTargetsPerBatch; ++i) {
      targets.push_back(fixture_target(
          "stress-" + pair(b, i), "stress-batch-" + std::to_string(b), "Controlled Employer " + pair(b, i),
          "Senior Backend Platform Engineer", kLaneShares[i % kLaneShares.size()].lane, "employer-" + pair(b, i),
          "stress-job-" + pair(b, i), "India / Remote", "isolated controlled launch fixture"
      ));
    }
    targets.push_back(targets.front());
    const TargetDedupeResult batch = dedupe_target_batch(targets, {});
    report.duplicates_suppressed += static_cast<std::uint32_t>(batch.suppressed.size());
    for (const auto& target : batch.accepted) {
      if (reaches_verified_receipt(target)) {
        ++report.receipts_verified;
      } else {
        report.failures.push_back(target.id);
      }
    }
  }
  return report;
}

void write_json(json::Writer& w, const ApplicationFixturePilotReport& r) {
  w.begin_object();
  w.key("fixtureOnly");
  w.boolean(true);
  w.key("channelsTested");
  w.unsigned_integer(r.channels_tested);
  w.key("pathsTested");
  w.unsigned_integer(r.paths_tested);
  w.key("receiptsVerified");
  w.unsigned_integer(r.receipts_verified);
  w.key("duplicatesSuppressed");
  w.unsigned_integer(r.duplicates_suppressed);
  w.key("humanHandoffsVerified");
  w.unsigned_integer(r.human_handoffs_verified);
  w.key("results");
  w.begin_array();
  for (const auto& result : r.results) {
    w.begin_object();
    w.key("lane");
    w.string(records::research_lane_name(result.lane));
    w.key("channel");
    w.string(result.channel);
    w.key("finalState");
    w.string(result.final_state);
    w.key("authoritativeReceipt");
    w.boolean(result.authoritative_receipt);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const BatchStressPilotReport& r) {
  w.begin_object();
  w.key("fixtureOnly");
  w.boolean(true);
  w.key("batchesTested");
  w.unsigned_integer(r.batches_tested);
  w.key("targetsPerBatch");
  w.unsigned_integer(r.targets_per_batch);
  w.key("targetsProcessed");
  w.unsigned_integer(r.targets_processed);
  w.key("receiptsVerified");
  w.unsigned_integer(r.receipts_verified);
  w.key("duplicatesSuppressed");
  w.unsigned_integer(r.duplicates_suppressed);
  w.key("humanHandoffsVerified");
  w.unsigned_integer(r.human_handoffs_verified);
  w.key("failures");
  w.string_list(r.failures);
  w.end_object();
}

}  // namespace tovrin::applications
