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
// A text resume of which more than one character in this many is a control
// character, a NUL or a replacement character is not text: a person's
// writing holds next to none, a binary file named ".txt" mostly those.
inline constexpr std::size_t kTextNoiseDivisor = 20;
// The resume is read by a helper program (tovrin-document-text), so a file
// that takes Poppler minutes and gigabytes ends the helper, not the desktop.
// A real resume of a few pages reads in well under a second; these bounds
// leave a loaded machine ten times that and stop a hostile file in seconds.
inline constexpr unsigned kDocumentReadSeconds = 4;
inline constexpr std::uint64_t kDocumentReadCpuSeconds = 3;
// The helper's address space: Poppler and its libraries map about 100 MiB
// before reading a byte; a resume's pages need a few MiB more.
inline constexpr std::uint64_t kDocumentReadAddressSpaceBytes = 512ull * 1024 * 1024;
// Interviews whose live answers are given no candidate context: more than
// one person schedules in years.
inline constexpr std::size_t kMaxContextOffInterviews = 1'000;
// An interview's identifier as the live settings keep it.
inline constexpr std::size_t kMaxInterviewIdBytes = 128;
// The speech model's name, as the runtime takes it and the live settings
// keep it: the published names are a third of it.
inline constexpr std::size_t kMaxWhisperModelBytes = 64;
// The answer engine's model name, as the runtime takes it and the live
// settings keep it.
inline constexpr std::size_t kMaxReasonerModelBytes = 128;
// Interview notes in the candidate context: the user's own preparation,
// useful, but the candidate's history must keep its room.
inline constexpr std::size_t kMaxContextNotesCharacters = 2'000;
// Job postings chosen for interviews' contexts, as many as the switches.
inline constexpr std::size_t kMaxInterviewJobChoices = 1'000;
// The live settings file: the base URL, a thousand switches and a thousand
// job choices (two identifiers each) fit with room to spare; a larger file
// is not ours and is read as none.
inline constexpr std::uint64_t kMaxLiveSettingsFileBytes = 512 * 1024;
// The live form's API base URL.
inline constexpr std::size_t kMaxLiveBaseUrlBytes = 2'048;
// The wait for a local engine's first words the user may set: a slow
// local model on a small machine takes over the reasoner's 20 s default to
// its first token; past ten minutes the question is long gone, and under
// five seconds even a hosted engine misses it.
inline constexpr int kMinFirstWordsSeconds = 5;
inline constexpr int kMaxFirstWordsSeconds = 600;

}  // namespace tovrin::runtime
