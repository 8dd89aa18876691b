#pragma once
// Every limit the desktop's own commands enforce. Messages that state a
// limit are built from these.

#include <cstddef>
#include <cstdint>

namespace tovrin::desktop {

inline constexpr std::size_t kMaxExternalUrlBytes = 4096;
// A frozen campaign file (manifest or inventory), in bytes: 10 MB.
inline constexpr std::uint64_t kMaxCampaignFileBytes = 10'000'000;

}  // namespace tovrin::desktop
