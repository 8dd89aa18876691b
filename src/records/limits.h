#pragma once
// Every limit the record layer enforces, in UTF-8 bytes unless the name says
// otherwise. Messages that state a limit are built from these.

#include <cstddef>

namespace tovrin::records {

inline constexpr std::size_t kMaxTitleBytes = 160;
inline constexpr std::size_t kMaxSubtitleBytes = 240;
inline constexpr std::size_t kMaxReferenceBytes = 1000;
inline constexpr std::size_t kMaxNotesBytes = 20000;
inline constexpr std::size_t kMaxTags = 30;

}  // namespace tovrin::records
