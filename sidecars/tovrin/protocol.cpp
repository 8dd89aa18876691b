#include "sidecars/tovrin/protocol.h"

#include <array>
#include <charconv>
#include <utility>

#include "common/json/messages.h"
#include "common/json/writer.h"
#include "common/random.h"
#include "common/text.h"
#include "common/time.h"

namespace tovrin::sidecar {
namespace {

using Value = json::Value;

constexpr std::array<std::string_view, 4> kSpeakers = {"candidate", "interviewer", "unknown", "system"};
constexpr std::array<std::string_view, 12> kEventTypes = {
    "session",        "runner_status", "transcript", "question", "suggestion",   "screenshot",
    "action_request", "action_result", "permission", "error",    "answer_retry", "speech_activity",
};

// The failure of a read; the error type is spelled out so that it reads as a
// Checked<T> of any T.
std::unexpected<ValidationError> refuse(ValidationError error) {
  return std::unexpected<ValidationError>(std::move(error));
}

ValidationError at(std::string_view key, std::string message) {
  return ValidationError{{std::string(key)}, std::move(message)};
}

ValidationError wrong_kind(std::string_view key, const Value& value, std::string_view expected) {
  return at(key, json::msg::invalid_type(json::describe(value), expected));
}

// The member `key` of an object, or nullptr when absent.
const Value* member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Checked<std::string> required_string(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value) return refuse(at(key, json::msg::missing_field(key)));
  if (!value->is_string()) return refuse(wrong_kind(key, *value, "a string"));
  return value->get<std::string>();
}

Checked<std::string> string_or(const Value& object, std::string_view key, std::string fallback) {
  const Value* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_string()) return refuse(wrong_kind(key, *value, "a string"));
  return value->get<std::string>();
}

Checked<std::optional<std::string>> optional_string(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return refuse(wrong_kind(key, *value, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

template <typename Enum, std::size_t N>
Checked<Enum> enum_member(const Value& value, std::string_view key, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return refuse(wrong_kind(key, value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return refuse(at(key, json::msg::unknown_variant(text, names)));
}

std::optional<ValidationError> check_text(std::string_view text) {
  if (text.empty() || text::code_point_count(text) > kMaxEventTextChars)
    return at("text", "text must be 1 to " + std::to_string(kMaxEventTextChars) + " characters");
  return std::nullopt;
}

std::optional<ValidationError> check_confidence(const std::optional<double>& confidence) {
  if (confidence && !(*confidence >= 0.0 && *confidence <= 1.0))
    return at("confidence", "confidence must be from 0 to 1");
  return std::nullopt;
}

std::optional<ValidationError> check_metadata(const Value& metadata) {
  if (!metadata.is_object()) return at("metadata", "metadata must be an object");
  std::string written;
  json::write_value(written, metadata);
  if (written.size() > kMaxEventMetadataBytes)
    return at("metadata", "metadata must be at most " + std::to_string(kMaxEventMetadataBytes) + " bytes");
  return std::nullopt;
}

// Keeps the instant and writes it in UTC, the form every event travels in.
Checked<std::string> occurred_at_member(const Value& object, std::string_view now) {
  const Value* value = member(object, "occurred_at");
  if (!value) return std::string(now);
  if (!value->is_string()) return refuse(wrong_kind("occurred_at", *value, "an RFC 3339 date-time"));
  auto parsed = time::parse_rfc3339(value->get_ref<const std::string&>());
  if (!parsed) return refuse(at("occurred_at", "invalid date-time: " + parsed.error()));
  auto utc = time::utc_rfc3339(parsed->instant);
  if (!utc) return refuse(at("occurred_at", "invalid date-time: " + utc.error()));
  return *std::move(utc);
}

Checked<EventInput> read_event_input(const Value& document, std::string_view now) {
  if (!document.is_object())
    return refuse(ValidationError{{}, json::msg::invalid_type(json::describe(document), "an object")});
  EventInput input;

  const Value* type = member(document, "type");
  if (!type) return refuse(at("type", json::msg::missing_field("type")));
  input.type = TRY(enum_member<EventType>(*type, "type", kEventTypes));
  input.session_id = TRY(string_or(document, "session_id", "default"));
  if (const Value* speaker = member(document, "speaker"))
    input.speaker = TRY(enum_member<Speaker>(*speaker, "speaker", kSpeakers));

  input.text = TRY(required_string(document, "text"));
  if (auto problem = check_text(input.text)) return refuse(*problem);

  input.runner_id = TRY(optional_string(document, "runner_id"));

  if (const Value* confidence = member(document, "confidence"); confidence && !confidence->is_null()) {
    if (!confidence->is_number()) return refuse(wrong_kind("confidence", *confidence, "a number or null"));
    input.confidence = confidence->get<double>();
    if (auto problem = check_confidence(input.confidence)) return refuse(*problem);
  }

  if (const Value* metadata = member(document, "metadata")) {
    if (!metadata->is_object()) return refuse(wrong_kind("metadata", *metadata, "an object"));
    if (auto problem = check_metadata(*metadata)) return refuse(*problem);
    input.metadata = *metadata;
  }

  input.occurred_at = TRY(occurred_at_member(document, now));
  return input;
}

void append_integer(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_input_members(std::string& out, const EventInput& input) {
  out += "{\"type\":";
  json::write_string(out, to_string(input.type));
  out += ",\"session_id\":";
  json::write_string(out, input.session_id);
  out += ",\"speaker\":";
  json::write_string(out, to_string(input.speaker));
  out += ",\"text\":";
  json::write_string(out, input.text);
  out += ",\"runner_id\":";
  if (input.runner_id)
    json::write_string(out, *input.runner_id);
  else
    out += "null";
  out += ",\"confidence\":";
  if (input.confidence)
    json::write_number(out, *input.confidence);
  else
    out += "null";
  out += ",\"metadata\":";
  json::write_value(out, input.metadata);
  out += ",\"occurred_at\":";
  json::write_string(out, input.occurred_at);
}

}  // namespace

std::string_view to_string(Speaker speaker) { return kSpeakers[static_cast<std::size_t>(speaker)]; }
std::string_view to_string(EventType type) { return kEventTypes[static_cast<std::size_t>(type)]; }

Checked<EventInput> event_input_from_json(const Value& document, std::string_view now) {
  return read_event_input(document, now);
}

Checked<Event> event_from_json(const Value& document, std::string_view now) {
  Event event{TRY(read_event_input(document, now)), {}, 0};
  event.id = member(document, "id") ? TRY(required_string(document, "id")) : random::uuid_v4();
  const Value* sequence = member(document, "sequence");
  if (!sequence) return refuse(at("sequence", json::msg::missing_field("sequence")));
  if (!sequence->is_number_integer()) return refuse(wrong_kind("sequence", *sequence, "an integer"));
  if (sequence->is_number_unsigned() && sequence->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return refuse(at("sequence", "sequence is out of range"));
  event.sequence = sequence->get<std::int64_t>();
  return event;
}

Checked<SessionInput> session_input_from_json(const Value& document) {
  if (!document.is_object())
    return refuse(ValidationError{{}, json::msg::invalid_type(json::describe(document), "an object")});
  SessionInput input;
  input.session_id = member(document, "session_id") ? TRY(required_string(document, "session_id")) : random::uuid_v4();
  input.title = TRY(string_or(document, "title", "Interview"));
  return input;
}

Checked<EventBatch> event_batch_from_json(const Value& document, std::string_view now) {
  if (!document.is_object())
    return refuse(ValidationError{{}, json::msg::invalid_type(json::describe(document), "an object")});
  EventBatch batch;
  batch.api_version = TRY(string_or(document, "api_version", std::string(kApiVersion)));

  const Value* events = member(document, "events");
  if (!events) return refuse(at("events", json::msg::missing_field("events")));
  if (!events->is_array()) return refuse(wrong_kind("events", *events, "a sequence"));
  for (std::size_t i = 0; i < events->size(); ++i) {
    auto event = event_from_json((*events)[i], now);
    if (!event) {
      ValidationError error = std::move(event.error());
      error.location.insert(error.location.begin(), {"events", std::to_string(i)});
      return refuse(std::move(error));
    }
    batch.events.push_back(std::move(*event));
  }

  const Value* latest = member(document, "latest_sequence");
  if (!latest) return refuse(at("latest_sequence", json::msg::missing_field("latest_sequence")));
  if (!latest->is_number_integer() ||
      (latest->is_number_unsigned() && latest->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
    return refuse(wrong_kind("latest_sequence", *latest, "an integer"));
  batch.latest_sequence = latest->get<std::int64_t>();
  return batch;
}

std::optional<ValidationError> check(const EventInput& input) {
  if (auto problem = check_text(input.text)) return problem;
  if (auto problem = check_confidence(input.confidence)) return problem;
  if (auto problem = check_metadata(input.metadata)) return problem;
  if (auto parsed = time::parse_rfc3339(input.occurred_at); !parsed)
    return at("occurred_at", "invalid date-time: " + parsed.error());
  return std::nullopt;
}

void write_json(std::string& out, const EventInput& input) {
  write_input_members(out, input);
  out += '}';
}

void write_event_without_sequence(std::string& out, const EventInput& input, std::string_view id) {
  write_input_members(out, input);
  out += ",\"id\":";
  json::write_string(out, id);
  out += ",\"sequence\":";
}

void write_json(std::string& out, const Event& event) {
  write_event_without_sequence(out, event.input, event.id);
  append_integer(out, event.sequence);
  out += '}';
}

void write_json(std::string& out, const SessionInput& input) {
  out += "{\"session_id\":";
  json::write_string(out, input.session_id);
  out += ",\"title\":";
  json::write_string(out, input.title);
  out += '}';
}

void write_json(std::string& out, const EventBatch& batch) {
  out += "{\"api_version\":";
  json::write_string(out, batch.api_version);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < batch.events.size(); ++i) {
    if (i) out += ',';
    write_json(out, batch.events[i]);
  }
  out += "],\"latest_sequence\":";
  append_integer(out, batch.latest_sequence);
  out += '}';
}

}  // namespace tovrin::sidecar
