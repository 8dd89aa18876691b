#pragma once
// Every limit the record layer enforces, in UTF-8 bytes unless the name says
// otherwise. Messages that state a limit are built from these.

#include <cstddef>

namespace tovrin::records {

// A record's title and subtitle: one line in a list.
inline constexpr std::size_t kMaxTitleBytes = 160;
inline constexpr std::size_t kMaxSubtitleBytes = 240;
// A reference (a URL or a path): the longest addresses in use, not a
// document.
inline constexpr std::size_t kMaxReferenceBytes = 1000;
// Notes: pages of text; every record is encrypted and read whole.
inline constexpr std::size_t kMaxNotesBytes = 20000;
// Tags: enough to sort by, few enough to show on one card.
inline constexpr std::size_t kMaxTags = 30;

}  // namespace tovrin::records
