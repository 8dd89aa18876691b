#include "sidecars/tovrin/worker/reasoner.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>
#include <utility>

#include "common/identity.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "sidecars/tovrin/command_line.h"
#include "common/time.h"
#include "sidecars/tovrin/connectors/claude.h"
#include "sidecars/tovrin/connectors/codex.h"
#include "sidecars/tovrin/connectors/openai.h"

namespace tovrin::sidecar::reasoner {
namespace {

namespace fs = std::filesystem;

// Long enough for any answer in flight to be posted when the loop ends.
constexpr std::chrono::seconds kSettleLimit{60};

std::string metadata_text(const json::Value& metadata, std::string_view key) {
  if (!metadata.is_object()) return {};
  const auto it = metadata.find(key);
  return it != metadata.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool opens_question(std::string_view normalised) {
  return std::ranges::any_of(QUESTION_PREFIXES, [&](std::string_view prefix) {
    return normalised.starts_with(prefix);
  });
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

void print_error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Waits between attempts to get the engine ready: a fault that heals (a
// rate limit, a service restarting) is retried soon, a standing one (a wrong
// key) no more than once a minute.
constexpr int kPrepareRetrySeconds[] = {5, 10, 20, 40, 60};

// Gets the engine ready beside the loop: a failure at the session's start
// (a refused key, a rate limit, a model the service does not know) is said
// on the page in the engine's words and retried with backoff, while the
// loop keeps reading and answering (each answer then tries the engine
// itself). A standing fault is said once; "ready" follows once it clears.
class ReasonerPreparation {
 public:
  ReasonerPreparation(connectors::Connector& engine, const Options& options, std::string runner_id)
      : engine_(engine), options_(options), runner_id_(std::move(runner_id)) {
    thread_ = std::thread([this] { work(); });
  }
  ~ReasonerPreparation() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReasonerPreparation(const ReasonerPreparation&) = delete;
  ReasonerPreparation& operator=(const ReasonerPreparation&) = delete;

 private:
  void work() {
    auto client = EventClient::create(options_.bridge);
    std::string said;
    for (std::size_t attempt = 0;; ++attempt) {
      auto ready = engine_.prepare();
      if (ready) {
        if (!said.empty() && client) (void)post(*client, std::string(engine_name()) + " ready", json::Value::object());
        return;
      }
      const int wait = kPrepareRetrySeconds[std::min(attempt, std::size(kPrepareRetrySeconds) - 1)];
      if (ready.error() != said && client) {
        json::Value metadata = json::Value::object();
        metadata["warning"] = "engine_not_ready";
        metadata["engine"] = options_.connector;
        metadata["retry_in_seconds"] = wait;
        (void)post(
            *client,
            std::string(engine_name()) + " could not start: " + ready.error() + " Retrying in " + std::to_string(wait) +
                " s.",
            std::move(metadata)
        );
        said = ready.error();
      }
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::seconds(wait), [this] { return stopping_; })) return;
    }
  }

  std::string_view engine_name() const {
    if (options_.connector == "codex") return "Codex";
    if (options_.connector == "claude") return "Claude";
    return "The answer engine";
  }

  Result<Event> post(const EventClient& client, std::string text, json::Value metadata) const {
    EventInput event;
    event.type = EventType::runner_status;
    event.session_id = options_.session;
    event.speaker = Speaker::system;
    event.text = std::string(text::take_code_points(text, kMaxEventTextChars));
    event.runner_id = runner_id_;
    event.metadata = std::move(metadata);
    event.occurred_at = time::now_rfc3339();
    return client.publish(event);
  }

  connectors::Connector& engine_;
  const Options& options_;
  std::string runner_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::string normalise(std::string_view text) { return text::to_lower(text::collapse_white_space(text)); }

bool looks_like_question(std::string_view text) {
  if (text::trim(text).ends_with('?')) return true;
  const std::string normalised = normalise(text);
  if (opens_question(normalised)) return true;
  static const std::regex kSentenceEnd("[.!?]+\\s+");
  bool first = true;
  for (std::sregex_token_iterator piece(normalised.begin(), normalised.end(), kSentenceEnd, -1), end; piece != end;
       ++piece) {
    if (!first && opens_question(piece->str())) return true;
    first = false;
  }
  return false;
}

// ---- QuestionAssembler

void QuestionAssembler::add_interviewer(
    std::string_view text, std::string_view session, double now, double silence, std::string_view audio
) {
  fragments_.push_back(text::trim_copy(text));
  session_id_ = session;
  fallback_ = false;
  updated_at_ = now - std::max(0.0, silence);
  if (auto it = pending_.find(audio); it != pending_.end()) pending_.erase(it);
  ++revision_;
}

void QuestionAssembler::speech_began(std::string_view audio, double now) {
  if (audio.empty()) return;
  pending_.insert_or_assign(std::string(audio), now);
  ++revision_;
}

void QuestionAssembler::speech_heard(std::string_view audio, double now, double silence) {
  if (auto it = pending_.find(audio); it != pending_.end()) pending_.erase(it);
  // Sound that held no words still was no silence.
  if (!fragments_.empty()) updated_at_ = std::max(updated_at_, now - std::max(0.0, silence));
}

bool QuestionAssembler::speaking(double now) const {
  return std::ranges::any_of(pending_, [&](const auto& entry) { return now - entry.second < kSpeechPendingSeconds; });
}

std::optional<ReadyQuestion> QuestionAssembler::peek_paused(double pause, double now) const {
  if (fragments_.empty() || speaking(now) || now - updated_at_ < pause) return std::nullopt;
  return ReadyQuestion{session_id_, text::trim_copy(joined(fragments_, " "))};
}

void QuestionAssembler::add_fallback(std::string_view text, std::string_view session, double now) {
  if (!fallback_) fragments_.clear();
  fragments_.push_back(text::trim_copy(text));
  session_id_ = session;
  fallback_ = true;
  updated_at_ = now;
  ++revision_;
}

void QuestionAssembler::note_candidate(std::string_view text, double now) {
  if (!fallback_) return;
  fragments_.push_back(text::trim_copy(text));
  updated_at_ = now;
  ++revision_;
}

std::optional<ReadyQuestion> QuestionAssembler::pop_ready(double silence, double now) {
  if (fragments_.empty() || now - updated_at_ < silence || speaking(now)) return std::nullopt;
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second >= kSpeechPendingSeconds; });
  ReadyQuestion ready{session_id_, text::trim_copy(joined(fragments_, " "))};
  fragments_.clear();
  fallback_ = false;
  updated_at_ = 0.0;
  ++revision_;
  return ready;
}

double audio_silence(const json::Value& metadata, time::Instant wall_now) {
  if (!metadata.is_object()) return 0.0;
  double silence = 0.0;
  if (const auto after = metadata.find("silence_after"); after != metadata.end() && after->is_number()) {
    const double seconds = after->get<double>();
    if (std::isfinite(seconds) && seconds > 0) silence = seconds;
  }
  if (const auto ended = metadata.find("speech_ended_at"); ended != metadata.end() && ended->is_string()) {
    // A time after now is a clock that is not ours to trust.
    if (const auto at = time::parse_rfc3339(ended->get<std::string>()); at && at->instant <= wall_now) {
      const auto seconds = std::chrono::duration<double>(wall_now.seconds() - at->instant.seconds()).count() +
                           (wall_now.nanoseconds() - at->instant.nanoseconds()) / 1e9;
      silence = std::max(silence, seconds);
    }
  }
  return silence;
}

// ---- MixedInputFallback

bool MixedInputFallback::accepts(Speaker speaker, std::string_view text, double now) {
  if (speaker != Speaker::candidate || !system_audio_missing_ || !looks_like_question(text)) return false;
  if (now - last_interviewer_at_.value_or(started_at_) < grace_seconds_) return false;
  std::string normalised = normalise(text);
  if (std::ranges::find(recent_questions_, normalised) != recent_questions_.end()) return false;
  recent_questions_.push_back(std::move(normalised));
  if (recent_questions_.size() > kRemembered) recent_questions_.pop_front();
  return true;
}

// ---- screenshots

Result<fs::path> screenshots_directory() {
  if (const char* value = std::getenv("TOVRIN_SCREENSHOT_DIR"); value && *value) return fs::path(value);
  fs::path data;
  if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/') {
    data = value;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    data = fs::path(home) / ".local" / "share";
  } else {
    return fail("cannot find the screenshots folder: HOME is not set");
  }
  return data / std::string(identity::kAppIdentifier) / "screenshots";
}

std::optional<fs::path> screenshot_image(const fs::path& named, const fs::path& folder) {
  std::error_code error;
  const fs::path file = fs::canonical(named, error);
  if (error) return std::nullopt;
  const fs::path home = fs::canonical(folder, error);
  if (error) return std::nullopt;
  if (file.parent_path() != home || file.extension() != ".png") return std::nullopt;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

// ---- engines

Result<std::unique_ptr<connectors::Connector>> connector_from_args(const Options& options) {
  // Started beside the loop (run() prepares it), so a start that fails does
  // not end the session.
  if (options.connector == "codex")
    return TRY(connectors::codex_cli_unstarted(
        options.model, connectors::CodexSettings{.candidate_context = options.candidate_context}
    ));
  if (options.connector == "claude")
    return std::make_unique<connectors::ClaudeConnector>(
        TRY(connectors::claude_streaming_cli(options.model, 60, connectors::ClaudeSettings{.standby = true}))
    );
  if (options.connector == "openai") {
    if (!options.base_url || !options.model) return fail("openai connector requires --base-url and --model");
    if (options.api_key_env_named) {
      const char* key = std::getenv(options.api_key_env.c_str());
      if (!key || !*key)
        return fail(
            "openai connector has no API key: the variable " + options.api_key_env +
            " named by --api-key-env is not set"
        );
    }
    // The first-words limit the user set is the answer desk's: the engine's
    // own waits longer, so the desk's word is the one shown, and a rate
    // limit's wait is waited out only when the answer can still begin
    // within it.
    const auto first_words = std::chrono::milliseconds(std::llround(options.first_words_limit * 1000));
    connectors::ChatSettings chat;
    chat.limit = std::max(chat.limit, first_words + std::chrono::seconds(5));
    chat.retry_budget = first_words;
    return std::make_unique<connectors::OpenAICompatibleConnector>(
        *options.base_url, *options.model, options.api_key_env, std::move(chat)
    );
  }
  return fail("unknown connector: " + options.connector);
}

Result<std::string> read_candidate_context(const fs::path& path) {
  const auto too_long = [&] {
    return fail(
        "Candidate context file " + path.string() + " holds more than " + std::to_string(kMaxCandidateContextChars) +
        " characters"
    );
  };
  // Four bytes a character at most.
  const std::size_t cap = kMaxCandidateContextChars * 4;
  auto bytes = read_regular_file(path, cap);
  if (!bytes) return fail("Candidate context file " + path.string() + " could not be read: " + bytes.error());
  if (bytes->size() > cap) return too_long();
  if (!text::is_valid_utf8(*bytes)) return fail("Candidate context file " + path.string() + " is not UTF-8 text");
  if (text::code_point_count(*bytes) > kMaxCandidateContextChars) return too_long();
  return text::trim_copy(*bytes);
}

// ---- the loop

Reasoner::Reasoner(
    Options options, connectors::Connector& engine, const EventClient& bridge, fs::path screenshots, double started_at
)
    : options_(std::move(options)),
      engine_(engine),
      bridge_(bridge),
      screenshots_(std::move(screenshots)),
      runner_id_("reasoner-" + options_.connector),
      fallback_(started_at, options_.interviewer_grace) {}

EventInput Reasoner::event(
    EventType type, const std::string& session, Speaker speaker, std::string text, json::Value metadata
) const {
  EventInput event;
  event.type = type;
  event.session_id = session;
  event.speaker = speaker;
  event.text = std::move(text);
  event.runner_id = runner_id_;
  event.metadata = std::move(metadata);
  event.occurred_at = time::now_rfc3339();
  return event;
}

Result<Event> Reasoner::post(
    EventType type, const std::string& session, Speaker speaker, std::string text, json::Value metadata
) {
  return bridge_.publish(event(type, session, speaker, std::move(text), std::move(metadata)));
}

// A bridge started again numbers its events from 1: waiting for them to
// pass the old sequence would pass over every one until then.
Result<EventBatch> Reasoner::read_restarted_bridge() {
  sequence_ = 0;
  return bridge_.events(0);
}

Status Reasoner::start() {
  sequence_ = TRY(bridge_.events(0)).latest_sequence;
  desk_ = TRY(AnswerDesk::open(
      engine_, bridge_.base(), DeskSettings{.runner_id = runner_id_, .first_words_limit = options_.first_words_limit}
  ));
  TRY(post(EventType::runner_status, options_.session, Speaker::system, "Reasoner ready: " + options_.connector));
  return {};
}

bool Reasoner::busy(double now) const {
  return assembler_.active() || assembler_.speaking(now) || early_revision_.has_value() || (desk_ && !desk_->settled());
}

bool Reasoner::wait_settled(std::chrono::milliseconds limit) const { return !desk_ || desk_->wait_settled(limit); }

void Reasoner::take(const Event& event, double now, Status& status) {
  sequence_ = std::max(sequence_, event.sequence);
  const EventInput& input = event.input;
  if (input.session_id != options_.session) return;
  if (input.type == EventType::screenshot) {
    if (auto path = input.metadata.find("path"); path != input.metadata.end() && path->is_string())
      images_[input.session_id] = Image{fs::path(path->get<std::string>()), now};
    return;
  }
  if (input.type == EventType::speech_activity) return take_activity(input, now);
  if (input.type == EventType::answer_retry) return take_retry(input, now);
  if (input.type != EventType::transcript) return;
  recent_.push_back(std::string(to_string(input.speaker)) + ": " + input.text);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  if (input.speaker == Speaker::interviewer) {
    fallback_.note_interviewer(now);
    assembler_.add_interviewer(
        input.text, input.session_id, now, audio_silence(input.metadata, wall_clock_()),
        metadata_text(input.metadata, "audio")
    );
  } else if (input.speaker == Speaker::candidate && options_.mixed_input_fallback) {
    if (assembler_.fallback()) {
      assembler_.note_candidate(input.text, now);
    } else if (fallback_.accepts(input.speaker, input.text, now)) {
      if (!fallback_.announced) {
        json::Value metadata = json::Value::object();
        metadata["warning"] = "system_audio_missing";
        metadata["fallback"] = "question_only";
        if (auto posted = post(
                EventType::runner_status, input.session_id, Speaker::system, std::string(kFallbackNotice),
                std::move(metadata)
            );
            !posted) {
          status = fail(posted.error());
          return;
        }
        fallback_.announced = true;
      }
      assembler_.add_fallback(input.text, input.session_id, now);
    }
  }
}

void Reasoner::take_activity(const EventInput& input, double now) {
  if (input.speaker != Speaker::interviewer) return;
  const std::string state = metadata_text(input.metadata, kActivityState);
  const std::string audio = metadata_text(input.metadata, "audio");
  if (state == "speaking") {
    assembler_.speech_began(audio, now);
  } else if (state == "heard") {
    assembler_.speech_heard(audio, now, audio_silence(input.metadata, wall_clock_()));
  } else if (state == "no_audio") {
    fallback_.note_system_audio_missing(true);
  } else if (state == "audio") {
    fallback_.note_system_audio_missing(false);
  }
}

// The page's Retry: the question is answered again under its own event.
void Reasoner::take_retry(const EventInput& input, double now) {
  const std::string id = metadata_text(input.metadata, "question_event_id");
  const auto asked = std::ranges::find(asked_, id, &Asked::id);
  if (id.empty() || asked == asked_.end()) return;
  desk_->ask(AnswerJob{asked->session, request_for(asked->session, asked->question, now), asked->id});
}

connectors::ReasonerRequest Reasoner::request_for(const std::string& session, const std::string& question, double now)
    const {
  connectors::ReasonerRequest request;
  request.question = question;
  request.recent_context = joined(std::vector<std::string>(recent_.begin(), recent_.end()), "\n");
  request.candidate_context = options_.candidate_context;
  if (auto image = images_.find(session); image != images_.end() && now - image->second.seen_at < kImageFreshSeconds)
    request.image_path = screenshot_image(image->second.path, screenshots_);
  return request;
}

Status Reasoner::answer(const ReadyQuestion& ready, double now) {
  const Event question = TRY(post(EventType::question, ready.session_id, Speaker::interviewer, ready.question));
  asked_.push_back(Asked{question.id, ready.session_id, ready.question});
  if (asked_.size() > kRetryableQuestions) asked_.pop_front();
  // The early answer asked exactly this: its words show from now on.
  if (early_revision_ && desk_->confirm_early(ready.question, question.id)) {
    early_revision_.reset();
    return {};
  }
  desk_->cancel_early();
  early_revision_.reset();
  desk_->ask(AnswerJob{ready.session_id, request_for(ready.session_id, ready.question, now), question.id});
  return {};
}

// A question-shaped fragment and a pause: the engine starts on it while
// the silence that completes the question runs out.
void Reasoner::answer_early(double now) {
  if (early_revision_ && (*early_revision_ != assembler_.revision() || !desk_->early_question())) {
    desk_->cancel_early();
    early_revision_.reset();
  }
  if (!options_.early_answers || early_revision_) return;
  const auto paused = assembler_.peek_paused(kEarlyPauseSeconds, now);
  if (!paused || !looks_like_question(paused->question)) return;
  if (desk_->ask_early(AnswerJob{paused->session_id, request_for(paused->session_id, paused->question, now), {}}))
    early_revision_ = assembler_.revision();
}

Status Reasoner::cycle(double now) {
  if (auto broken = desk_->broken()) return fail(*broken);
  EventBatch batch = TRY(bridge_.events(sequence_));
  if (batch.latest_sequence < sequence_) batch = TRY(read_restarted_bridge());
  Status status;
  for (const Event& event : batch.events) {
    take(event, now, status);
    if (!status) return status;
  }
  if (auto ready = assembler_.pop_ready(options_.silence + kSpeechNoticeSeconds, now)) {
    if (looks_like_question(ready->question)) return answer(*ready, now);
    desk_->cancel_early();
    early_revision_.reset();
    return {};
  }
  answer_early(now);
  return {};
}

LoopClock monotonic_clock() {
  return LoopClock{
      .now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
      .sleep =
          [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return true;
          },
  };
}

int run(const Options& options, connectors::Connector& engine, const LoopClock& clock) {
  auto client = EventClient::create(options.bridge);
  if (!client) {
    print_error(client.error());
    return 1;
  }
  auto screenshots = screenshots_directory();
  Reasoner reasoner(options, engine, *client, screenshots ? *screenshots : fs::path(), clock.now());
  if (auto started = reasoner.start(); !started) {
    print_error(started.error());
    return 1;
  }
  ReasonerPreparation preparation(engine, options, "reasoner-" + options.connector);
  double pause = kPollSeconds;
  do {
    const double now = clock.now();
    if (auto done = reasoner.cycle(now); !done) {
      print_error(done.error());
      return 1;
    }
    pause = reasoner.busy(now) ? kBusyPollSeconds : kPollSeconds;
  } while (clock.sleep(pause));
  (void)reasoner.wait_settled(kSettleLimit);
  return 0;
}

int main(int argc, char** argv) {
  Options options;
  CLI::App cli{"Answers the interviewer's questions of a live session", "tovrin-worker reasoner"};
  const auto seconds = CLI::Validator(
      [](const std::string& text) {
        const double value = std::strtod(text.c_str(), nullptr);
        return std::isfinite(value) && value >= 0 && value <= 3600 ? std::string()
                                                                   : std::string("must be from 0 to 3600");
      },
      "SECONDS"
  );
  cli.add_option("--bridge", options.bridge, "base URL of the event bridge")->capture_default_str();
  cli.add_option("--session", options.session, "the session to follow")->capture_default_str();
  cli.add_option("--connector", options.connector, "answer engine")
      ->capture_default_str()
      ->check(CLI::IsMember({"codex", "claude", "openai"}));
  cli.add_option("--model", options.model, "model of the answer engine");
  cli.add_option("--base-url", options.base_url, "base URL of the OpenAI-compatible engine");
  auto* key =
      cli.add_option("--api-key-env", options.api_key_env, "variable holding the OpenAI-compatible engine's token")
          ->capture_default_str();
  cli.add_option("--silence", options.silence, "seconds without speech that complete a question")
      ->capture_default_str()
      ->check(seconds);
  auto* context =
      cli.add_option("--candidate-context", options.candidate_context, "text put into every answer request");
  cli.add_option(
         "--candidate-context-file", options.candidate_context_file,
         "UTF-8 file whose text goes into every answer request (at most " + std::to_string(kMaxCandidateContextChars) +
             " characters)"
  )
      ->excludes(context);
  cli.add_option(
         "--first-words-limit", options.first_words_limit,
         "seconds an answer may take to its first words before it counts as failed"
  )
      ->capture_default_str()
      ->check(seconds);
  cli.add_flag(
      "--mixed-input-fallback", options.mixed_input_fallback, "accept candidate questions while system audio is missing"
  );
  cli.add_option(
         "--interviewer-grace", options.interviewer_grace,
         "seconds without interviewer speech before the fallback accepts"
  )
      ->capture_default_str()
      ->check(seconds);
  if (auto ended = parse_command_line(cli, argc, argv)) return *ended;
  options.api_key_env_named = key->count() > 0;
  if (options.candidate_context_file) {
    auto text = read_candidate_context(*options.candidate_context_file);
    // The desktop's plain-text copy of the person's history is read once:
    // gone as soon as it is in memory, read or not.
    std::error_code ignored;
    fs::remove(*options.candidate_context_file, ignored);
    if (!text) {
      print_error(text.error());
      return 1;
    }
    options.candidate_context = std::move(*text);
  }

  auto engine = connector_from_args(options);
  if (!engine) {
    print_error(engine.error());
    return 1;
  }
  return run(options, **engine, monotonic_clock());
}

}  // namespace tovrin::sidecar::reasoner
