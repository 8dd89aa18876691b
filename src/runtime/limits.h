#pragma once
// Limits of the runtime's own work. Messages that state a limit are built
// from these.

#include <chrono>
#include <cstdint>

namespace tovrin::runtime {

// A download whose server sends no byte for this long is given up (the
// partial file stays for a later resume): long enough for a slow mirror's
// pause, short enough that a dead connection does not hold the card.
inline constexpr std::chrono::seconds kSpeechModelStallLimit{60};
// A download slower than this is stalled: the progress says so once it has
// lasted kSpeechModelStallShown, so the user can cancel a server that
// trickles, and it is given up once it has lasted kSpeechModelSlowLimit.
inline constexpr std::uint64_t kSpeechModelSlowBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kSpeechModelStallShown{10};
inline constexpr std::chrono::seconds kSpeechModelSlowLimit{60};
// A download may take this much more than the model's published size
// before it is cut: the room a re-published file has to grow.
inline constexpr std::uint64_t kSpeechModelSizeMarginDivisor = 8;
// The whole transfer of the largest offered file (466 MiB) at a slow
// 256 KiB/s takes about half an hour; a transfer may take four times that.
inline constexpr std::chrono::hours kSpeechModelDownloadLimit{2};
// The engine loads a file once to check it; small.en in f32 is the slowest
// and takes seconds, a loaded machine many times that.
inline constexpr unsigned kSpeechModelCheckSeconds = 300;
// Space kept free beyond the file itself, so a download never fills the
// disk the database and the recordings live on.
inline constexpr std::uint64_t kSpeechModelSpareBytes = 64ull * 1024 * 1024;

}  // namespace tovrin::runtime
