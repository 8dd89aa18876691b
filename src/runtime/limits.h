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
// The progress says "stalled" after this long without a byte, well before
// the download is given up, so the user can cancel a server that hangs.
inline constexpr std::chrono::seconds kSpeechModelStallShown{3};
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
