#pragma once
// The reasoner: follows one live session on the event bridge, assembles the
// interviewer's speech into complete questions, posts each question and asks
// an answer engine for a short first-person answer, posted as a suggestion
// that points to its question.
//
// A question is complete once the interviewer's audio has been silent for
// `--silence` after the last speech, transcribed or not: the transcriber
// says when speech began in a segment ("speech_activity"), so a pause inside
// a question, an "um" or a second question in one breath never cuts it.
// Answers are written on the answer desk's own thread (answer_desk.h), and
// may start early, after a pause, on a question-shaped fragment.
//
// When the system audio never arrives, the interviewer is heard only on the
// microphone; the optional mixed-input fallback then accepts question-shaped
// candidate text, but only while the transcriber reports, from the call's
// own audio, that nothing arrives on it: a quiet interviewer is not a
// missing one.
//
// Every time is a monotonic time in seconds handed in by the caller, so the
// rules run on a clock of the test's own.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/result.h"
#include "common/time.h"
#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/protocol.h"
#include "sidecars/tovrin/worker/answer_desk.h"

namespace tovrin::sidecar::reasoner {

inline constexpr std::array<std::string_view, 16> QUESTION_PREFIXES = {
    "what ",      "why ",       "how ",      "when ",   "where ",   "which ",   "who ",     "can you ",
    "could you ", "would you ", "have you ", "do you ", "did you ", "tell me ", "explain ", "walk me through "};

inline constexpr std::size_t kRecentLines = 12;
inline constexpr double kImageFreshSeconds = 90.0;
inline constexpr double kPollSeconds = 0.2;
// While the interviewer speaks, a question waits for its silence or an
// answer is under way, the loop polls this often: each poll that finds a
// transcript late is that much later to the engine and to the page (a
// bridge poll on loopback costs far less than a millisecond).
inline constexpr double kBusyPollSeconds = 0.04;
// Pauses inside a spoken question run up to about a second; counted from
// the end of the audio's last speech, 1.1 s keeps them inside the question.
// Timed with bench/live on spoken questions with pauses of 0.4-1.3 s on two
// cores: at 1.1 s pauses up to 1.2 s stayed inside (94 % of 80 plays
// whole); at 1.0 s every pause over 1.1 s split the question (88 % of 80),
// at 0.9 s pauses of 1.1 s did (80 % of 20). Each 0.1 s more delays every
// answer by as much, so this is the shortest silence with room above 1.1 s
// pauses.
inline constexpr double kDefaultSilence = 1.1;
// Speech that resumes is known here only this long after it began: the
// capture needs 50-80 ms of loud frames to call it speech and write its
// marker, the transcriber relays it, and this loop polls. A question waits
// this much beyond its silence, so a pause just under `--silence` keeps it
// whole; a loop that polled slowly used to give that margin by chance.
inline constexpr double kSpeechNoticeSeconds = 0.15;
// A question-shaped fragment followed by this much silence is sent to the
// engine before the question is complete.
inline constexpr double kEarlyPauseSeconds = 0.5;
// A segment said to hold speech whose transcript never came stops holding
// the question back after this long.
inline constexpr double kSpeechPendingSeconds = 10.0;
// The page may ask again for any of the last answers.
inline constexpr std::size_t kRetryableQuestions = 32;
inline constexpr std::size_t kMaxCandidateContextChars = 12000;

// speech_activity events: "state" is "speaking" (speech began in segment
// "audio"), "heard" (that segment's speech gave no words; "silence_after"
// as on transcripts), "no_audio" (nothing above silence arrived on the
// stream for the transcriber's grace time) or "audio" (it arrives again).
inline constexpr std::string_view kActivityState = "state";
inline constexpr std::string_view kFallbackNotice =
    "System audio is not arriving. Mixed-audio question fallback is active.";

// Lower-cased, white-space runs made one space, trimmed.
std::string normalise(std::string_view text);

bool looks_like_question(std::string_view text);

struct ReadyQuestion {
  std::string session_id;
  std::string question;
};

class QuestionAssembler {
 public:
  bool active() const { return !fragments_.empty(); }
  bool fallback() const { return fallback_; }
  const std::string& session_id() const { return session_id_; }

  // Interviewer speech continues whatever was collected, fallback text too.
  // `silence` is how long the audio had already been silent after this
  // speech when it arrived (audio_silence): the question's silence is
  // counted from the end of its speech, not from its transcript's arrival.
  // `audio`: the segment it came from, no longer speech in waiting.
  void add_interviewer(
      std::string_view text, std::string_view session, double now, double silence = 0.0, std::string_view audio = {}
  );
  // Speech began in segment `audio`: no question completes until its
  // transcript (or word that it held none) came.
  void speech_began(std::string_view audio, double now);
  // Segment `audio` held speech but no words: the audio was not silent
  // until its speech ended.
  void speech_heard(std::string_view audio, double now, double silence);
  // Speech began and is not yet transcribed.
  bool speaking(double now) const;
  // Changes with every fragment and every speech begun: an early answer
  // asked at one revision no longer fits another.
  std::uint64_t revision() const { return revision_; }
  // The question so far, when it has fragments, nobody is speaking and the
  // audio has been silent `pause` seconds; nothing is reset.
  std::optional<ReadyQuestion> peek_paused(double pause, double now) const;
  // Starting a fallback question drops interviewer fragments collected so far.
  void add_fallback(std::string_view text, std::string_view session, double now);
  // Only in fallback mode: the candidate's continuation of the question.
  void note_candidate(std::string_view text, double now);
  // The joined question once `silence` seconds passed since the last
  // fragment's speech ended; the assembler starts over.
  // Not while speech is in waiting (speaking).
  std::optional<ReadyQuestion> pop_ready(double silence, double now);

 private:
  std::vector<std::string> fragments_;
  std::string session_id_ = "default";
  bool fallback_ = false;
  double updated_at_ = 0.0;
  std::map<std::string, double, std::less<>> pending_;  // segment -> when its speech was announced
  std::uint64_t revision_ = 0;
};

class MixedInputFallback {
 public:
  static constexpr std::size_t kRemembered = 12;

  explicit MixedInputFallback(double started_at, double grace_seconds = 8.0)
      : started_at_(started_at), grace_seconds_(grace_seconds) {}

  void note_interviewer(double now) { last_interviewer_at_ = now; }
  // What the transcriber last said of the call's audio: true while nothing
  // arrives on it. Until it says so, nothing is accepted.
  void note_system_audio_missing(bool missing) { system_audio_missing_ = missing; }
  // Remembers an accepted question so the same text is not taken again
  // while it is among the last kRemembered.
  bool accepts(Speaker speaker, std::string_view text, double now);

  bool announced = false;

 private:
  double started_at_;
  double grace_seconds_;
  std::optional<double> last_interviewer_at_;
  bool system_audio_missing_ = false;
  std::deque<std::string> recent_questions_;
};

// Seconds the audio had been silent after a transcript's speech at
// `wall_now`, from the transcriber's metadata: since "speech_ended_at" when
// that time is not after `wall_now`, and at least "silence_after"; 0 without
// either (a transcript from a writer that does not time its speech).
double audio_silence(const json::Value& metadata, time::Instant wall_now);

// TOVRIN_SCREENSHOT_DIR when set, else "screenshots" in the desktop's data
// folder.
Result<std::filesystem::path> screenshots_directory();

// The file a screenshot event names, only when it resolves (links followed)
// to a regular ".png" file directly inside `folder`: any client of the bridge
// may post that event, and the file goes to the answer engine.
std::optional<std::filesystem::path> screenshot_image(
    const std::filesystem::path& named, const std::filesystem::path& folder
);

struct Options {
  std::string bridge{identity::kBridgeAddress};
  std::string session = "default";
  std::string connector = "codex";
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::string api_key_env = "OPENAI_API_KEY";
  // --api-key-env was given: the variable must then hold a key.
  bool api_key_env_named = false;
  double silence = kDefaultSilence;
  std::string candidate_context;
  std::optional<std::filesystem::path> candidate_context_file;
  bool mixed_input_fallback = false;
  double interviewer_grace = 8.0;
  // Start answers after kEarlyPauseSeconds on a question-shaped fragment.
  bool early_answers = true;
  double first_words_limit = kFirstWordsLimitSeconds;
};

// The engine the options name, started (Codex) or located (Claude). For
// the OpenAI-compatible engine, a key variable named on the command line
// must hold a key: a hosted engine would refuse every answer.
Result<std::unique_ptr<connectors::Connector>> connector_from_args(const Options& options);

// The candidate context file's text: UTF-8, at most
// kMaxCandidateContextChars characters, trimmed.
Result<std::string> read_candidate_context(const std::filesystem::path& path);

// The reasoner's loop state over one bridge and one engine. `start` and
// `cycle` fail only on a bridge failure, which ends the program.
class Reasoner {
 public:
  Reasoner(
      Options options, connectors::Connector& engine, const EventClient& bridge, std::filesystem::path screenshots,
      double started_at
  );

  // Skips every event already on the bridge, opens the answer desk and
  // posts the ready event.
  Status start();
  // One poll: the events after the sequence (all of them when the bridge's
  // latest sequence fell below it: the bridge started again), then a
  // question that is ready.
  Status cycle(double now);

  std::int64_t sequence() const { return sequence_; }
  // Whether the next poll should come soon: speech was announced, a
  // question is being assembled, or an answer is being written.
  bool busy(double now) const;
  // Every answer asked so far has been posted (or waits, early, for its
  // question); for tests and the bench.
  bool wait_settled(std::chrono::milliseconds limit) const;
  // The wall clock that transcripts' "speech_ended_at" is read against.
  void set_wall_clock(std::function<time::Instant()> clock) { wall_clock_ = std::move(clock); }

 private:
  void take(const Event& event, double now, Status& status);
  void take_activity(const EventInput& input, double now);
  void take_retry(const EventInput& input, double now);
  Result<EventBatch> read_restarted_bridge();
  Status answer(const ReadyQuestion& ready, double now);
  void answer_early(double now);
  connectors::ReasonerRequest request_for(const std::string& session, const std::string& question, double now) const;
  EventInput event(
      EventType type, const std::string& session, Speaker speaker, std::string text,
      json::Value metadata = json::Value::object()
  ) const;
  Result<Event> post(
      EventType type, const std::string& session, Speaker speaker, std::string text,
      json::Value metadata = json::Value::object()
  );

  Options options_;
  connectors::Connector& engine_;
  const EventClient& bridge_;
  std::filesystem::path screenshots_;
  std::string runner_id_;
  std::int64_t sequence_ = 0;
  std::deque<std::string> recent_;
  struct Image {
    std::filesystem::path path;
    double seen_at = 0.0;
  };
  std::map<std::string, Image> images_;
  QuestionAssembler assembler_;
  MixedInputFallback fallback_;
  std::unique_ptr<AnswerDesk> desk_;
  std::optional<std::uint64_t> early_revision_;
  struct Asked {
    std::string id;
    std::string session;
    std::string question;
  };
  std::deque<Asked> asked_;
  std::function<time::Instant()> wall_clock_ = [] { return time::now(); };
};

// The clock and the pause of the loop; `sleep` answers false to end it.
struct LoopClock {
  std::function<double()> now;
  std::function<bool(double)> sleep;
};

LoopClock monotonic_clock();

// The whole reasoner after the entry: options, engine, bridge, the loop.
// Answers the exit status.
int main(int argc, char** argv);
int run(const Options& options, connectors::Connector& engine, const LoopClock& clock);

}  // namespace tovrin::sidecar::reasoner
