#pragma once
// Every limit the job-application pipeline enforces. Messages that state a
// limit are built from these.

#include <cstddef>
#include <cstdint>

namespace tovrin::applications {

// Targets in one application batch.
inline constexpr std::uint32_t kMaxBatchSize = 250;
// An assessment's length.
inline constexpr std::uint16_t kMaxAssessmentMinutes = 480;
// A frozen campaign: the manifest's and the inventory's size, and its lines.
inline constexpr std::size_t kMaxFrozenManifestBytes = 1'000'000;
inline constexpr std::size_t kMaxFrozenInventoryBytes = 10'000'000;
inline constexpr std::size_t kMaxFrozenLines = 1000;

}  // namespace tovrin::applications
