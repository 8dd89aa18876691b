#pragma once
// Where the reasoner's answers are written: the answer engine runs on a
// thread of its own, so the loop goes on reading transcripts and assembling
// questions while an engine works, hangs or fails. One answer at a time;
// questions completed meanwhile wait and are answered newest first, each as
// its own question.
//
// While an answer grows, the desk posts it as a "suggestion" with metadata
// "partial": true and the question's "question_event_id", at most one every
// partial_every seconds, the first at once; the finished answer is then the
// plain suggestion event of before. A failure, or no first words within
// first_words_limit, is an "error" event with the question's id, so the page
// shows it where that answer would have been.
//
// An answer that ends badly after its words began to show keeps them: the
// finished suggestion is what was shown, ending in "…", with metadata "cut"
// saying why it ended (the engine's failure, or an answer longer than an
// event holds). While a reasoning model thinks before its first words, one
// partial with metadata "thinking": true says so.
//
// An early answer starts before its question is complete (the interviewer
// paused after something question-shaped). Nothing of it is shown until the
// loop confirms that the question completed as asked; a question that grew
// meanwhile cancels it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "sidecars/tovrin/connectors/connector.h"
#include "sidecars/tovrin/event_client.h"

namespace tovrin::sidecar::reasoner {

inline constexpr double kFirstWordsLimitSeconds = 20.0;
inline constexpr double kPartialEverySeconds = 0.15;
inline constexpr std::string_view kThinkingText = "Thinking…";
inline constexpr std::string_view kCutMark = "…";
// The reason in a cut answer's metadata: an engine's failure is already an
// excerpt of this size (connectors/limits.h), far below the metadata's limit.
inline constexpr std::size_t kMaxCutReasonChars = 2000;

// "Reasoner failed: " and the description, cut so the event's text stays
// within the protocol's limit.
std::string failure_text(std::string_view description);

struct AnswerJob {
  std::string session;
  connectors::ReasonerRequest request;
  std::string question_event_id;  // empty while an early answer waits for its question
};

struct DeskSettings {
  std::string runner_id;
  double first_words_limit = kFirstWordsLimitSeconds;
  double partial_every = kPartialEverySeconds;
};

class AnswerDesk {
 public:
  // `bridge` is the base URL: the desk's thread and its caller each get a
  // client of their own.
  static Result<std::unique_ptr<AnswerDesk>> open(
      connectors::Connector& engine, const std::string& bridge, DeskSettings settings
  );
  // Stops the answer in hand and ends the thread.
  ~AnswerDesk();
  AnswerDesk(const AnswerDesk&) = delete;
  AnswerDesk& operator=(const AnswerDesk&) = delete;

  // A complete question (or one asked again): answered after the one in
  // hand, the newest of those waiting first.
  void ask(AnswerJob job);
  // Starts an early answer when nothing is in hand or waiting; answers
  // whether it started.
  bool ask_early(AnswerJob job);
  // The question of the early answer in hand, if one is.
  std::optional<std::string> early_question() const;
  // The question completed as the early answer asked it: its words show
  // from now on under `question_event_id`.
  bool confirm_early(const std::string& question, const std::string& question_event_id);
  // Drops the early answer in hand, if any, without a word.
  void cancel_early();

  // Nothing waiting, and nothing in hand but an early answer that has all
  // its words and waits for its question.
  bool settled() const;
  bool wait_settled(std::chrono::milliseconds limit) const;
  // A bridge failure while posting a failure: the reasoner must end.
  std::optional<std::string> broken() const;

 private:
  struct InHand;
  AnswerDesk(connectors::Connector& engine, EventClient worker, EventClient caller, DeskSettings settings);

  void work();
  void answer(const std::shared_ptr<InHand>& job);
  // Posts `so_far` as a partial answer when the job is shown; caller holds mutex_.
  void post_partial(InHand& job, const EventClient& client, bool whatever_the_time);
  // Says once that the engine thinks, when the job is shown and has no
  // words yet; caller holds mutex_.
  void post_thinking(InHand& job, const EventClient& client);
  static std::string shown_words(const InHand& job);
  EventInput event(EventType type, const std::string& session, std::string text, json::Value metadata) const;

  connectors::Connector& engine_;
  EventClient worker_client_;
  EventClient caller_client_;
  DeskSettings settings_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AnswerJob> waiting_;
  std::shared_ptr<InHand> in_hand_;
  std::optional<std::string> broken_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovrin::sidecar::reasoner
