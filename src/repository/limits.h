#pragma once
// Every limit the repository enforces, in UTF-8 bytes unless the name says
// otherwise. Messages that state a limit are built from these.

#include <cstddef>
#include <cstdint>

namespace tovrin::repository {

// Interviews: the names are one line on a card; the notes a page or two;
// a time zone name is an IANA name; an interview lasts from five minutes
// to a whole day.
inline constexpr std::size_t kMaxInterviewTitleBytes = 120;
inline constexpr std::size_t kMaxInterviewCompanyBytes = 120;
inline constexpr std::size_t kMaxInterviewRoleBytes = 120;
inline constexpr std::size_t kMaxInterviewNotesBytes = 10000;
inline constexpr std::size_t kMaxInterviewTimezoneBytes = 120;
inline constexpr std::uint16_t kMinInterviewMinutes = 5;
inline constexpr std::uint16_t kMaxInterviewMinutes = 1440;

// Profile settings: a name as a line of text.
inline constexpr std::size_t kMaxProfileNameBytes = 120;

// The activity trail: a page of recent entries by default, at most a few
// pages at once (each is read and decrypted); the ids and summaries it
// keeps are single lines.
inline constexpr std::int64_t kDefaultActivityEntries = 100;
inline constexpr std::int64_t kMaxActivityEntries = 500;
inline constexpr std::size_t kMaxAutomationIdBytes = 128;
inline constexpr std::size_t kMaxSyncSummaryBytes = 500;

// Connector secrets: ids are short names; a secret is an API key or a
// token, not a file, and goes to the keyring as it is.
inline constexpr std::size_t kMaxConnectorIdBytes = 128;
inline constexpr std::size_t kMaxConnectorSecretBytes = 16'384;

}  // namespace tovrin::repository
