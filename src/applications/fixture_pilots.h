#pragma once
// Two self-checks of the de-duplication and the transition table on
// generated targets. They contact nothing and store nothing; a broken rule
// shows in their counts and failures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.h"
#include "records/application_target.h"

namespace tovrin::applications {

// Every fixture host lives under this name in the reserved ".test" domain,
// so no pilot link can ever reach a real employer.
inline constexpr std::string_view kFixtureDomain = "pilot.test";

struct FixturePilotResult {
  records::ResearchLane lane;
  std::string_view channel;
  std::string_view final_state;
  bool authoritative_receipt = false;
};

struct ApplicationFixturePilotReport {
  std::uint32_t channels_tested = 0;
  std::uint32_t paths_tested = 0;
  std::uint32_t receipts_verified = 0;
  std::uint32_t duplicates_suppressed = 0;
  std::uint32_t human_handoffs_verified = 0;
  std::vector<FixturePilotResult> results;
};

struct BatchStressPilotReport {
  std::uint32_t batches_tested = 0;
  std::uint32_t targets_per_batch = 0;
  std::uint32_t targets_processed = 0;
  std::uint32_t receipts_verified = 0;
  std::uint32_t duplicates_suppressed = 0;
  std::uint32_t human_handoffs_verified = 0;
  std::vector<std::string> failures;  // target ids
};

ApplicationFixturePilotReport run_application_fixture_pilot();
BatchStressPilotReport run_application_batch_stress_pilot();

void write_json(json::Writer& w, const ApplicationFixturePilotReport& report);
void write_json(json::Writer& w, const BatchStressPilotReport& report);

}  // namespace tovrin::applications
