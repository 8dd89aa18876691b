#pragma once
// Every limit the job-application pipeline enforces. Messages that state a
// limit are built from these.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tovrin::applications {

// Targets in one application batch: a day's work for the user who approves
// them, and a plan the page can show whole.
inline constexpr std::uint32_t kMaxBatchSize = 250;
// An assessment's length: a working day; a longer one is a typing error.
inline constexpr std::uint16_t kMaxAssessmentMinutes = 480;
// A frozen campaign: the manifest's and the inventory's size, and its lines.
// Both files are read whole and checked line by line before anything is
// stored, so a damaged or hostile file must stay small.
inline constexpr std::size_t kMaxFrozenManifestBytes = 1'000'000;
inline constexpr std::size_t kMaxFrozenInventoryBytes = 10'000'000;
inline constexpr std::size_t kMaxFrozenLines = 1000;

// Hand-off tabs waiting for the user at once. tovrin-control opens no more
// and the page counts against the same number (ui/identity.mjs reads it
// from here), so keep it on one line in the form `kName = value;`.
inline constexpr std::size_t kMaxHandoffTabs = 10;
// Target ids in one request to close hand-off tabs: every tab that can be
// open.
inline constexpr std::size_t kMaxCloseIds = kMaxHandoffTabs;
// A target id given to a control step: ids are UUIDs or short names, and
// the id goes on a command line.
inline constexpr std::size_t kMaxTargetIdBytes = 160;
// A security code typed into a hand-off: its shortest and longest length,
// the range the sites' one-time codes take.
inline constexpr std::size_t kMinSecurityCodeChars = 6;
inline constexpr std::size_t kMaxSecurityCodeChars = 10;
// A cover letter's text as a form's letter box receives it: pages of a
// letter, far past any board's box. A longer text is not a letter and is not
// sent at all (cut short, it would be a different letter).
inline constexpr std::size_t kMaxCoverLetterTextBytes = 32'768;
// Job discovery: the board's account token and the company name (both go
// into a URL or a record and are short on every board), and the jobs one
// run may return (a board's whole listing, not a crawl).
inline constexpr std::size_t kMaxAccountChars = 128;
inline constexpr std::size_t kMaxCompanyBytes = 160;
inline constexpr std::size_t kMaxDiscoveredJobs = 500;

// Time a starting managed browser gets to answer: Chromium's first start on
// a fresh profile takes many seconds on a busy machine.
inline constexpr std::chrono::seconds kManagedBrowserReadyLimit{30};

// The managed browser's preferences file read to mark its last exit clean:
// a few hundred KiB for a profile in daily use; one larger is left alone.
inline constexpr std::size_t kMaxBrowserPreferencesBytes = 16u << 20;

}  // namespace tovrin::applications
