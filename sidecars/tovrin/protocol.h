#pragma once
// The wire model of live-session events (API version "1").
//
// Producers post EventInput documents; only the bridge turns them into
// numbered Events and answers polls with an EventBatch. Every reader and every
// producer applies the same rules: unknown keys are ignored, a missing optional
// field takes its default, and a document that breaks a rule is invalid as a
// whole, so a producer never sends one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::sidecar {

inline constexpr std::string_view kApiVersion = "1";
inline constexpr std::string_view kPackageVersion = identity::kPackageVersion;

// An event's text holds 1 to this many characters (code points): a long
// stretch of speech as one segment, still one message to draw.
inline constexpr std::size_t kMaxEventTextChars = 20000;
// An event's metadata holds at most this many bytes as written (compact
// JSON): the bridge keeps every event in memory and hands each to every
// poller, so one field must not take a whole request body.
inline constexpr std::size_t kMaxEventMetadataBytes = 64 << 10;

enum class Speaker { candidate, interviewer, unknown, system };

enum class EventType {
  session,
  runner_status,
  transcript,
  question,
  suggestion,
  screenshot,
  action_request,
  action_result,
  permission,
  error,
  // Additions: the page asks for a question's answer again, and the
  // transcriber says where speech began and whether the call's audio arrives.
  answer_retry,
  speech_activity,
};

std::string_view to_string(Speaker speaker);
std::string_view to_string(EventType type);

struct EventInput {
  EventType type = EventType::session;
  std::string session_id = "default";
  Speaker speaker = Speaker::system;
  std::string text;
  std::optional<std::string> runner_id;
  std::optional<double> confidence;
  json::Value metadata = json::Value::object();
  // RFC 3339 with the UTC offset "+00:00"; the moment the record was built
  // when the document had none.
  std::string occurred_at;
};

struct Event {
  EventInput input;
  std::string id;  // version-4 UUID text
  std::int64_t sequence = 0;
};

struct SessionInput {
  std::string session_id;  // a new version-4 UUID text when absent
  std::string title = "Interview";
};

struct EventBatch {
  std::string api_version{kApiVersion};
  std::vector<Event> events;
  std::int64_t latest_sequence = 0;
};

// One rule a document broke: where (the key path from the document's root;
// empty for the document itself) and what.
struct ValidationError {
  std::vector<std::string> location;
  std::string message;
};

template <typename T>
using Checked = Result<T, ValidationError>;

// Readers of parsed documents. `now` fills a missing occurred_at.
Checked<EventInput> event_input_from_json(const json::Value& document, std::string_view now);
Checked<Event> event_from_json(const json::Value& document, std::string_view now);
Checked<SessionInput> session_input_from_json(const json::Value& document);
Checked<EventBatch> event_batch_from_json(const json::Value& document, std::string_view now);

// The rules of a record already in memory (what a producer checks before
// sending, and what the bridge checks of the events it builds itself).
std::optional<ValidationError> check(const EventInput& input);

// Compact JSON, fields in the order of the wire model; metadata keys in
// ascending byte order. Appends to `out`.
void write_json(std::string& out, const EventInput& input);
void write_json(std::string& out, const Event& event);
void write_json(std::string& out, const SessionInput& input);
void write_json(std::string& out, const EventBatch& batch);

// Every member of an Event but the closing "sequence" and brace, so the
// bridge can serialise outside its store lock and number inside it.
void write_event_without_sequence(std::string& out, const EventInput& input, std::string_view id);

}  // namespace tovrin::sidecar
