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
// While the interviewer speaks, what is waiting may be held back, and a
// window in progress given up (InterviewerSpeech, next_window below).
//
// Pure, the clocks given by the caller: the caller reads the files, runs the
// engine and posts the events.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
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
  // When its last sample was captured (the file was last written then).
  std::chrono::system_clock::time_point audio_end{};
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

// ---- what the interviewer's speech holds back
//
// While the interviewer speaks (their speech marker is there and its segment
// is not finished) the candidate's audio waits, and a window of theirs in
// progress is given up when the interviewer begins a segment, for as long as
// a question lasts (kCandidateHoldLimit); the
// interviewer's own finished segments wait while their speech goes on in the
// next (it began within kContinuation of the last one's end), and a
// window of theirs is given up when it goes on so. A question cut at its
// pauses is then heard in one window once it ends, on an engine that is
// free, instead of a window a segment with the last one queued behind the
// others (on a busy laptop each window takes seconds); a new question after
// a pause holds up nothing of the last one. A marker whose segment never
// came (a writer that died) holds nothing after kQuestionHoldLimit.
inline constexpr std::chrono::seconds kQuestionHoldLimit{30};
inline constexpr std::chrono::milliseconds kContinuation{1500};
// The interviewer's waiting audio from which it is heard even while they go
// on speaking: a long question's text still comes a window at a time.
inline constexpr double kQuestionHoldSeconds = 20.0;
// How long the interviewer's speech, cut at its pauses or not, holds the
// candidate's audio back: past it they are giving a talk (or a video plays
// into the call), not asking, and the candidate's words are heard between
// the interviewer's windows.
inline constexpr std::chrono::seconds kCandidateHoldLimit{20};

// The interviewer's speech as their speech markers tell it: the segments in
// which it began that are not taken yet, and the run of it without a pause
// longer than kContinuation (when it began, and the last moment known to be
// in it). `written_until` below is when the open segments were last written
// (their audio so far), which the caller reads from the folder.
class InterviewerSpeech {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Speech began at `began` (the marker's time: when the writer heard it
  // begin) in `audio`, a segment of the interviewer not taken yet, and this
  // was learned at `seen`.
  void began(std::string audio, WallTime began, SteadyTime seen, WallTime written_until);
  // `audio` was taken: whether speech was said to have begun in it.
  bool taken(const std::string& audio);
  // A taken segment in which speech began ends at `audio_end`: the speech
  // was heard that far.
  void heard_until(WallTime audio_end);
  // Forgets the markers seen longer than kQuestionHoldLimit ago; whether any
  // segment with the interviewer's speech is still open.
  bool speaking(SteadyTime now);

  // The open segments, by name.
  std::vector<std::string> open() const;
  // When the run holding speech that began at `began` began: its own start
  // unless it goes on from the interviewer's speech before it.
  WallTime run_began_for(WallTime began, WallTime written_until) const;
  // Whether speech that began in an open segment goes on from audio that
  // ended at `ended`.
  bool goes_on_from(WallTime ended) const;
  WallTime run_began() const { return run_began_; }

 private:
  struct Open {
    SteadyTime seen;
    WallTime began;
  };
  std::map<std::string, Open> open_;
  WallTime run_began_{};
  WallTime heard_until_{};
};

// Whether speech that began at `began` goes on from audio that ended at
// `ended`: the same question, cut at a pause.
bool speech_continues(std::chrono::system_clock::time_point began, std::chrono::system_clock::time_point ended);

// When a window being heard gives way to the interviewer's speech beginning
// in a segment not taken yet.
struct WindowStop {
  enum class Rule {
    never,             // a question of which kQuestionHoldSeconds wait: heard as it is
    question_goes_on,  // a question: when the speech goes on from its end
    question_begins,   // the candidate's: when a question, not a talk, begins
  };
  Rule rule = Rule::never;
  std::chrono::system_clock::time_point window_end{};  // the window's last audio

  // Whether speech of the interviewer that began at `began` (unknown when
  // its marker is gone) stops the window, at `now`.
  bool gives_way(
      std::optional<std::chrono::system_clock::time_point> began, const InterviewerSpeech& speech,
      std::chrono::system_clock::time_point written_until, std::chrono::system_clock::time_point now
  ) const;
};

struct Window {
  WindowPlan plan;
  WindowStop stop;
};

// The next window of `waiting` (as plan_window takes it), or none when
// nothing waits or while the interviewer's speech holds the first waiting
// segment back: the interviewer's while their question goes on (until
// kQuestionHoldSeconds of it wait), anyone else's while the interviewer
// speaks (until their speech has run kCandidateHoldLimit). `stopping`: the
// run is ending, so nothing is held (and no stale marker forgotten, as
// InterviewerSpeech::speaking does otherwise).
std::optional<Window> next_window(
    std::span<const WaitingSegment> waiting, InterviewerSpeech& speech, std::chrono::system_clock::time_point now,
    std::chrono::steady_clock::time_point steady_now, bool stopping
);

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
