#pragma once
// Limits of the runtime's own work. Messages that state a limit are built
// from these.

#include <chrono>
#include <cstddef>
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

// The candidate context a live answer is given, in characters: about 3,000
// tokens, room for a profile, a resume and a job's description without
// slowing an engine's first word.
inline constexpr std::size_t kMaxCandidateContextCharacters = 12'000;
// Of that, what a job's description may take, so the candidate's own
// history keeps the most room.
inline constexpr std::size_t kMaxJobDescriptionCharacters = 3'000;
// A resume file read for its text; a longer one is not a resume.
inline constexpr std::uint64_t kMaxResumeFileBytes = 20ull * 1024 * 1024;
// A DOCX's main part once inflated: the file's bound with room for markup,
// and no more, so a crafted archive cannot fill the memory.
inline constexpr std::uint64_t kMaxDocxPartBytes = 64ull * 1024 * 1024;
// Interviews whose live answers are given no candidate context: more than
// one person schedules in years.
inline constexpr std::size_t kMaxContextOffInterviews = 1'000;
// An interview's identifier as the live settings keep it.
inline constexpr std::size_t kMaxInterviewIdBytes = 128;
// The answer engine's model name, as the runtime takes it and the live
// settings keep it.
inline constexpr std::size_t kMaxReasonerModelBytes = 128;
// Interview notes in the candidate context: the user's own preparation,
// useful, but the candidate's history must keep its room.
inline constexpr std::size_t kMaxContextNotesCharacters = 2'000;
// The live settings file: the base URL and a thousand identifiers fit with
// room to spare; a larger file is not ours and is read as none.
inline constexpr std::uint64_t kMaxLiveSettingsFileBytes = 256 * 1024;
// The live form's API base URL.
inline constexpr std::size_t kMaxLiveBaseUrlBytes = 2'048;
// The wait for a local engine's first words the user may set: a slow
// local model on a small machine takes over the reasoner's 20 s default to
// its first token; past ten minutes the question is long gone, and under
// five seconds even a hosted engine misses it.
inline constexpr int kMinFirstWordsSeconds = 5;
inline constexpr int kMaxFirstWordsSeconds = 600;

}  // namespace tovrin::runtime
