#pragma once
// Every limit the desktop's own commands enforce. Messages that state a
// limit are built from these.

#include <cstddef>
#include <cstdint>

namespace tovrin::desktop {

// A URL handed to the system to open: longer than any page address a
// browser keeps, so only a damaged or hostile one is refused.
inline constexpr std::size_t kMaxExternalUrlBytes = 4096;
// A frozen campaign file (manifest or inventory), in bytes: 10 MB. It is
// read whole before it is checked, so a wrong file picked by mistake is
// refused before it fills memory.
inline constexpr std::uint64_t kMaxCampaignFileBytes = 10'000'000;

}  // namespace tovrin::desktop
