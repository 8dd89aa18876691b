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

// Kept live sessions (interview_sessions.h). A session id is the runtime's
// (letters, digits and "-", as the runtime checks it); a title is the room's
// one-line field. An event's text may be as long as the bridge takes one
// (20,000 characters of up to four bytes each). A two-hour call with a line
// every two seconds is about 3,600 events; the bounds leave room for the
// questions and answers beside them and keep a runaway writer from filling
// the disk. One append is at most a few of the bridge's batches.
inline constexpr std::size_t kMaxSessionIdBytes = 128;
inline constexpr std::size_t kMaxSessionTitleBytes = 80;
inline constexpr std::size_t kMaxSessionSpeakerBytes = 64;
inline constexpr std::size_t kMaxSessionEventTextBytes = 80'000;
inline constexpr std::int64_t kMaxSessionEvents = 10'000;
inline constexpr std::int64_t kMaxSessionStoredBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxSessionEventsPerAppend = 1'000;
inline constexpr std::int64_t kMaxSessionsListed = 50;

}  // namespace tovrin::repository
