#include "sidecars/tovrin/worker/answer_desk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "common/text.h"
#include "common/time.h"
#include "sidecars/tovrin/protocol.h"

namespace tovrin::sidecar::reasoner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFailurePrefix = "Reasoner failed: ";

double seconds_since(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

std::string first_words_failure(double limit) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", limit);
  return std::string("the answer engine gave no first words within ") + seconds + " seconds";
}

// 20000 as "20,000".
std::string grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string over_long_reason() {
  return "the answer engine's answer is longer than " + grouped(kMaxEventTextChars) + " characters";
}

// Characters in UTF-8 text: every byte that does not continue one.
std::size_t characters_in(std::string_view bytes) {
  return static_cast<std::size_t>(std::ranges::count_if(bytes, [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string failure_text(std::string_view description) {
  std::string out(kFailurePrefix);
  out += text::take_code_points(description, kMaxEventTextChars - kFailurePrefix.size());
  return out;
}

struct AnswerDesk::InHand {
  AnswerJob job;
  bool early = false;
  std::atomic<bool> cancelled{false};
  bool engine_done = false;
  // Appended as the engine reports, never copied whole per report: an
  // engine that streams small pieces fast would make each one cost the
  // whole answer.
  std::string so_far;
  std::size_t characters = 0;
  bool over_long = false;
  bool thinking = false;
  bool thinking_posted = false;
  std::optional<Clock::time_point> last_partial;
  bool final_posted = false;
};

Result<std::unique_ptr<AnswerDesk>> AnswerDesk::open(
    connectors::Connector& engine, const std::string& bridge, DeskSettings settings
) {
  EventClient worker = TRY(EventClient::create(bridge));
  EventClient caller = TRY(EventClient::create(bridge));
  return std::unique_ptr<AnswerDesk>(new AnswerDesk(engine, std::move(worker), std::move(caller), std::move(settings)));
}

AnswerDesk::AnswerDesk(connectors::Connector& engine, EventClient worker, EventClient caller, DeskSettings settings)
    : engine_(engine),
      worker_client_(std::move(worker)),
      caller_client_(std::move(caller)),
      settings_(std::move(settings)) {
  thread_ = std::thread([this] { work(); });
}

AnswerDesk::~AnswerDesk() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (in_hand_) in_hand_->cancelled = true;
  }
  changed_.notify_all();
  thread_.join();
}

void AnswerDesk::ask(AnswerJob job) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(job));
  }
  changed_.notify_all();
}

bool AnswerDesk::ask_early(AnswerJob job) {
  {
    std::lock_guard lock(mutex_);
    if (in_hand_ || !waiting_.empty() || stopping_) return false;
    auto early = std::make_shared<InHand>();
    early->job = std::move(job);
    early->job.question_event_id.clear();
    early->early = true;
    // Taken by the thread as it is: it waits for nothing else.
    in_hand_ = std::move(early);
  }
  changed_.notify_all();
  return true;
}

std::optional<std::string> AnswerDesk::early_question() const {
  std::lock_guard lock(mutex_);
  if (!in_hand_ || !in_hand_->early || in_hand_->cancelled || !in_hand_->job.question_event_id.empty())
    return std::nullopt;
  return in_hand_->job.request.question;
}

bool AnswerDesk::confirm_early(const std::string& question, const std::string& question_event_id) {
  std::lock_guard lock(mutex_);
  if (!in_hand_ || !in_hand_->early || in_hand_->cancelled || !in_hand_->job.question_event_id.empty() ||
      in_hand_->job.request.question != question)
    return false;
  in_hand_->job.question_event_id = question_event_id;
  // The first words the engine already wrote show at once.
  if (!in_hand_->engine_done) {
    post_thinking(*in_hand_, caller_client_);
    post_partial(*in_hand_, caller_client_, true);
  }
  changed_.notify_all();
  return true;
}

void AnswerDesk::cancel_early() {
  std::lock_guard lock(mutex_);
  if (in_hand_ && in_hand_->early && in_hand_->job.question_event_id.empty()) in_hand_->cancelled = true;
  changed_.notify_all();
}

bool AnswerDesk::settled() const {
  std::lock_guard lock(mutex_);
  if (!waiting_.empty()) return false;
  if (!in_hand_) return true;
  return in_hand_->early && in_hand_->engine_done && in_hand_->job.question_event_id.empty();
}

bool AnswerDesk::wait_settled(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (!settled()) {
    if (Clock::now() >= deadline) return settled();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<std::string> AnswerDesk::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

EventInput AnswerDesk::event(EventType type, const std::string& session, std::string text, json::Value metadata) const {
  EventInput event;
  event.type = type;
  event.session_id = session;
  event.speaker = Speaker::system;
  event.text = std::move(text);
  event.runner_id = settings_.runner_id;
  event.metadata = std::move(metadata);
  event.occurred_at = time::now_rfc3339();
  return event;
}

// The words an event can carry: valid UTF-8, trimmed, within the event's
// limit.
std::string AnswerDesk::shown_words(const InHand& job) {
  const std::string valid = text::to_valid_utf8(job.so_far);
  return std::string(text::take_code_points(text::trim(valid), kMaxEventTextChars));
}

void AnswerDesk::post_thinking(InHand& job, const EventClient& client) {
  if (!job.thinking || job.thinking_posted || !job.so_far.empty() || job.job.question_event_id.empty() ||
      job.final_posted || job.cancelled)
    return;
  json::Value metadata = json::Value::object();
  metadata["partial"] = true;
  metadata["thinking"] = true;
  metadata["question_event_id"] = job.job.question_event_id;
  (void)client.publish(event(EventType::suggestion, job.job.session, std::string(kThinkingText), std::move(metadata)));
  job.thinking_posted = true;
}

void AnswerDesk::post_partial(InHand& job, const EventClient& client, bool whatever_the_time) {
  if (job.job.question_event_id.empty() || job.final_posted || job.cancelled) return;
  // The time first: most reports of a fast engine are not posted, and cost
  // nothing more than this look.
  if (!whatever_the_time && job.last_partial && seconds_since(*job.last_partial) < settings_.partial_every) return;
  std::string words = shown_words(job);
  if (words.empty()) return;
  json::Value metadata = json::Value::object();
  metadata["partial"] = true;
  metadata["question_event_id"] = job.job.question_event_id;
  EventInput partial = event(EventType::suggestion, job.job.session, std::move(words), std::move(metadata));
  // A partial that does not reach the bridge is made good by the next one
  // or by the finished answer.
  (void)client.publish(partial);
  job.last_partial = Clock::now();
}

void AnswerDesk::work() {
  for (;;) {
    std::shared_ptr<InHand> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty() || (in_hand_ && !in_hand_->engine_done); });
      if (stopping_) return;
      if (!in_hand_) {
        auto next = std::make_shared<InHand>();
        next->job = std::move(waiting_.back());
        waiting_.pop_back();
        in_hand_ = next;
      }
      job = in_hand_;
    }
    answer(job);
    {
      std::lock_guard lock(mutex_);
      if (in_hand_ == job) in_hand_.reset();
    }
    changed_.notify_all();
  }
}

void AnswerDesk::answer(const std::shared_ptr<InHand>& job) {
  const auto started = Clock::now();
  bool out_of_time = false;
  connectors::AnswerProgress progress;
  progress.grew = [&](std::string_view so_far) {
    std::lock_guard lock(mutex_);
    if (job->over_long) return;
    if (so_far.size() > job->so_far.size()) {
      const std::string_view added = so_far.substr(job->so_far.size());
      job->so_far.append(added);
      job->characters += characters_in(added);
    } else {
      job->so_far.assign(so_far);
      job->characters = characters_in(so_far);
    }
    // Past what an event holds: the engine is stopped at its next look.
    if (job->characters > kMaxEventTextChars) job->over_long = true;
    post_partial(*job, worker_client_, false);
  };
  progress.thinking = [&] {
    std::lock_guard lock(mutex_);
    job->thinking = true;
    post_thinking(*job, worker_client_);
  };
  progress.keep_going = [&] {
    if (job->cancelled) return false;
    std::lock_guard lock(mutex_);
    if (job->so_far.empty() && seconds_since(started) >= settings_.first_words_limit) out_of_time = true;
    return !out_of_time && !job->over_long;
  };
  Result<std::string> answer = engine_.answer_streaming(job->job.request, progress);

  std::unique_lock lock(mutex_);
  job->engine_done = true;
  changed_.notify_all();
  // An early answer waits, its words kept, until its question completes.
  changed_.wait(lock, [&] { return stopping_ || job->cancelled || !job->job.question_event_id.empty(); });
  if (stopping_ || job->cancelled) return;

  std::string failure;
  json::Value metadata = json::Value::object();
  metadata["question_event_id"] = job->job.question_event_id;
  // What was shown stays, marked as cut, with the reason it ended: an
  // answer longer than an event holds (streamed or whole), or an engine
  // that failed after its first words.
  std::optional<std::string> cut;
  std::string words;
  if (answer && !out_of_time) {
    words = text::to_valid_utf8(*answer);
    if (text::code_point_count(words) > kMaxEventTextChars) cut = over_long_reason();
  } else if (job->over_long) {
    cut = over_long_reason();
    words = shown_words(*job);
  } else if (!out_of_time && !(words = shown_words(*job)).empty()) {
    cut = answer.error();
  }
  if (cut) {
    words = text::trim_copy(text::take_code_points(words, kMaxEventTextChars - characters_in(kCutMark)));
    const std::string reason = text::to_valid_utf8(*cut);
    metadata["cut"] = std::string(text::take_code_points(reason, kMaxCutReasonChars));
    answer = words + std::string(kCutMark);
  } else if (answer) {
    // An engine's stray invalid byte costs one replaced character, not the
    // answer.
    answer = std::move(words);
  }
  if (out_of_time) {
    failure = first_words_failure(settings_.first_words_limit);
  } else if (!answer) {
    failure = answer.error();
  } else {
    const EventInput suggestion = event(EventType::suggestion, job->job.session, std::move(*answer), metadata);
    // The bridge would refuse the event with this rule's message; the
    // session learns of it as a failed answer rather than losing the
    // reasoner.
    if (auto refused = check(suggestion)) {
      failure = refused->message;
    } else if (auto posted = worker_client_.publish(suggestion); !posted) {
      failure = posted.error();
    } else {
      job->final_posted = true;
      return;
    }
  }
  job->final_posted = true;
  if (auto posted = worker_client_.publish(event(EventType::error, job->job.session, failure_text(failure), metadata));
      !posted)
    broken_ = posted.error();
}

}  // namespace tovrin::sidecar::reasoner
