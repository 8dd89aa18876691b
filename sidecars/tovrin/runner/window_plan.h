#pragma once
// Which waiting segments the transcriber hears next, and how one pass of the
// engine over several of them is shared out again.
//
// Every window the engine decodes costs a whole 30 s encoder pass however
// little audio it holds, and the pause cuts make many short segments: on a
// slow model or a busy machine one pass a segment falls behind for good.
// So the segments of one speaker that wait together are heard as one window
// (their audio in order, a short silence between them, up to the window's
// 30 s), and the text comes back to each segment by its timestamps.
//
// The interviewer's segments always go first: a question waits for nothing.
// The candidate's are heard only when no interviewer segment waits, and
// past kCandidateBacklogSeconds of the candidate's waiting audio the oldest
// are left untranscribed (their recordings stay in the folder) rather than
// delay every later question.
//
// Pure: the caller reads the files, runs the engine and posts the events.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/protocol.h"
#include "sidecars/tovrin/speech/transcribe.h"

namespace tovrin::sidecar::runner {

// The engine's window: audio joined beyond it would take a second pass.
inline constexpr double kWindowSeconds = 30.0;
// Silence put between joined segments, so the engine ends one segment's text
// before the next one's speech starts and its timestamps fall between them.
inline constexpr double kJoinGapSeconds = 0.5;
// The candidate's waiting audio beyond which the oldest is left unheard: the
// candidate's answer is context, the interviewer's next question is the job.
inline constexpr double kCandidateBacklogSeconds = 20.0;

// Audio read and held waiting at most: a folder of thousands of segments
// nobody took (a run whose list of taken segments was lost) is read a few
// windows at a time, not all into memory at once.
inline constexpr double kMaxHeldSeconds = 4 * kWindowSeconds;

struct WaitingSegment {
  Speaker speaker = Speaker::unknown;
  double seconds = 0;  // the audio's length
};

struct WindowPlan {
  std::vector<std::size_t> take;  // indexes into the waiting list, in order
  std::vector<std::size_t> skip;  // the candidate's, left untranscribed
};

// `waiting` in the order segments are taken (the interviewer's first, each
// speaker's oldest first). With an interviewer segment waiting: the
// interviewer's, oldest first, as many as one window holds (always at least
// one). Otherwise the candidate's segments that would take their waiting
// audio beyond kCandidateBacklogSeconds, counting from the newest (which is
// always kept), are skipped, and the first remaining segment's
// speaker is taken, as many of theirs as one window holds.
WindowPlan plan_window(std::span<const WaitingSegment> waiting);

// Where each part starts in the joined audio, in seconds: the parts one after
// the other with kJoinGapSeconds between them.
std::vector<double> part_offsets(std::span<const double> part_seconds);

// The parts' audio in one buffer, laid out as part_offsets says (16 kHz).
std::vector<float> join_parts(std::span<const std::vector<float>* const> parts, int rate);

// The joined window's result shared out to its parts. An engine segment
// belongs to the parts whose audio it overlaps, or, lying wholly in the
// silence between two, to the one its middle follows. The engine says only
// where a segment starts and ends, not where each of its words lies, so a
// segment that spans parts (speech running on across a cut) binds them: the
// words of a bound run of parts all go to its last part, whose transcript
// then carries them, and the run is done with only once that transcript is
// posted. Every segment goes to exactly one part.
struct SharedText {
  // What each part's transcript says, its segments' times made relative to
  // that part's start (a carried segment from an earlier part starts before
  // it); a part whose words another part carries is empty.
  std::vector<speech::Transcript> parts;
  // For each part, the part whose transcript carries its words: itself, or
  // the last part of the run it is bound into.
  std::vector<std::size_t> carrier;
};
SharedText share_by_part(const speech::Transcript& joined, std::span<const double> part_seconds);

}  // namespace tovrin::sidecar::runner
