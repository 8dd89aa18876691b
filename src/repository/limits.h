#pragma once
// Every limit the repository enforces, in UTF-8 bytes unless the name says
// otherwise. Messages that state a limit are built from these.

#include <cstddef>
#include <cstdint>

namespace tovrin::repository {

// Interviews.
inline constexpr std::size_t kMaxInterviewTitleBytes = 120;
inline constexpr std::size_t kMaxInterviewCompanyBytes = 120;
inline constexpr std::size_t kMaxInterviewRoleBytes = 120;
inline constexpr std::size_t kMaxInterviewNotesBytes = 10000;
inline constexpr std::size_t kMaxInterviewTimezoneBytes = 120;
inline constexpr std::uint16_t kMinInterviewMinutes = 5;
inline constexpr std::uint16_t kMaxInterviewMinutes = 1440;

// Profile settings.
inline constexpr std::size_t kMaxProfileNameBytes = 120;

// The activity trail.
inline constexpr std::int64_t kDefaultActivityEntries = 100;
inline constexpr std::int64_t kMaxActivityEntries = 500;
inline constexpr std::size_t kMaxAutomationIdBytes = 128;
inline constexpr std::size_t kMaxSyncSummaryBytes = 500;

// Connector secrets.
inline constexpr std::size_t kMaxConnectorIdBytes = 128;
inline constexpr std::size_t kMaxConnectorSecretBytes = 16'384;

}  // namespace tovrin::repository
