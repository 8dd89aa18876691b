#pragma once
// The reasoner: follows one live session on the event bridge, assembles the
// interviewer's speech into complete questions, posts each question and asks
// an answer engine for a short first-person answer, posted as a suggestion
// that points to its question.
//
// When the system audio never arrives, the interviewer is heard only on the
// microphone; the optional mixed-input fallback then accepts question-shaped
// candidate text after a grace time without interviewer speech.
//
// Every time is a monotonic time in seconds handed in by the caller, so the
// rules run on a clock of the test's own.

#include <array>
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

namespace tovrin::sidecar::reasoner {

inline constexpr std::array<std::string_view, 16> QUESTION_PREFIXES = {
    "what ",      "why ",       "how ",      "when ",   "where ",   "which ",   "who ",     "can you ",
    "could you ", "would you ", "have you ", "do you ", "did you ", "tell me ", "explain ", "walk me through "};

inline constexpr std::size_t kRecentLines = 12;
inline constexpr double kImageFreshSeconds = 90.0;
inline constexpr double kPollSeconds = 0.2;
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
  void add_interviewer(std::string_view text, std::string_view session, double now, double silence = 0.0);
  // Starting a fallback question drops interviewer fragments collected so far.
  void add_fallback(std::string_view text, std::string_view session, double now);
  // Only in fallback mode: the candidate's continuation of the question.
  void note_candidate(std::string_view text, double now);
  // The joined question once `silence` seconds passed since the last
  // fragment's speech ended; the assembler starts over.
  std::optional<ReadyQuestion> pop_ready(double silence, double now);

 private:
  std::vector<std::string> fragments_;
  std::string session_id_ = "default";
  bool fallback_ = false;
  double updated_at_ = 0.0;
};

class MixedInputFallback {
 public:
  static constexpr std::size_t kRemembered = 12;

  explicit MixedInputFallback(double started_at, double grace_seconds = 8.0)
      : started_at_(started_at), grace_seconds_(grace_seconds) {}

  void note_interviewer(double now) { last_interviewer_at_ = now; }
  // Remembers an accepted question so the same text is not taken again
  // while it is among the last kRemembered.
  bool accepts(Speaker speaker, std::string_view text, double now);

  bool announced = false;

 private:
  double started_at_;
  double grace_seconds_;
  std::optional<double> last_interviewer_at_;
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
std::optional<std::filesystem::path> screenshot_image(const std::filesystem::path& named,
                                                      const std::filesystem::path& folder);

// "Reasoner failed: " and the description, cut so the event's text stays
// within the protocol's limit.
std::string failure_text(std::string_view description);

struct Options {
  std::string bridge{identity::kBridgeAddress};
  std::string session = "default";
  std::string connector = "codex";
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::string api_key_env = "OPENAI_API_KEY";
  double silence = 1.4;
  std::string candidate_context;
  bool mixed_input_fallback = false;
  double interviewer_grace = 8.0;
};

// The engine the options name, started (Codex) or located (Claude).
Result<std::unique_ptr<connectors::Connector>> connector_from_args(const Options& options);

// The reasoner's loop state over one bridge and one engine. `start` and
// `cycle` fail only on a bridge failure, which ends the program.
class Reasoner {
 public:
  Reasoner(Options options, connectors::Connector& engine, const EventClient& bridge, std::filesystem::path screenshots,
           double started_at);

  // Skips every event already on the bridge and posts the ready event.
  Status start();
  // One poll: the events after the sequence (all of them when the bridge's
  // latest sequence fell below it: the bridge started again), then a
  // question that is ready.
  Status cycle(double now);

  std::int64_t sequence() const { return sequence_; }
  // The wall clock that transcripts' "speech_ended_at" is read against.
  void set_wall_clock(std::function<time::Instant()> clock) { wall_clock_ = std::move(clock); }

 private:
  void take(const Event& event, double now, Status& status);
  Result<EventBatch> read_restarted_bridge();
  Status answer(const ReadyQuestion& ready, double now);
  EventInput event(EventType type, const std::string& session, Speaker speaker, std::string text,
                   json::Value metadata = json::Value::object()) const;
  Result<Event> post(EventType type, const std::string& session, Speaker speaker, std::string text,
                     json::Value metadata = json::Value::object());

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
