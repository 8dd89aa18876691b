#include "protocol.h"

#include <array>
#include <charconv>
#include <utility>

#include "common/random.h"
#include "common/text.h"
#include "common/time.h"
#include "json_io.h"

namespace tovrin::sidecar {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kSpeakers = {"candidate", "interviewer", "unknown", "system"};
constexpr std::array<std::string_view, 10> kEventTypes = {
    "session",        "runner_status", "transcript", "question",   "suggestion",
    "screenshot",     "action_request", "action_result", "permission", "error",
};

template <std::size_t N>
std::string expected_one_of(const std::array<std::string_view, N>& names) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

ValidationError at(std::string_view key, std::string message) {
  return ValidationError{{std::string(key)}, std::move(message)};
}

// How a value that has the wrong kind is named in messages.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

ValidationError wrong_kind(std::string_view key, const json& value, std::string_view expected) {
  return at(key, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// The member `key` of an object, or nullptr when absent.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Checked<std::string> required_string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::unexpected(at(key, "missing field `" + std::string(key) + "`"));
  if (!value->is_string()) return std::unexpected(wrong_kind(key, *value, "a string"));
  return value->get<std::string>();
}

Checked<std::string> string_or(const json& object, std::string_view key, std::string fallback) {
  const json* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_string()) return std::unexpected(wrong_kind(key, *value, "a string"));
  return value->get<std::string>();
}

Checked<std::optional<std::string>> optional_string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(wrong_kind(key, *value, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

template <typename Enum, std::size_t N>
Checked<Enum> enum_member(const json& value, std::string_view key, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return std::unexpected(wrong_kind(key, value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return std::unexpected(at(key, "unknown variant " + json(text).dump(-1, ' ', false, json::error_handler_t::replace) +
                                     ", " + expected_one_of(names)));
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

// Keeps the instant and writes it in UTC, the form every event travels in.
Checked<std::string> occurred_at_member(const json& object, std::string_view now) {
  const json* value = member(object, "occurred_at");
  if (!value) return std::string(now);
  if (!value->is_string()) return std::unexpected(wrong_kind("occurred_at", *value, "an RFC 3339 date-time"));
  auto parsed = time::parse_rfc3339(value->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(at("occurred_at", "invalid date-time: " + parsed.error()));
  return time::format_rfc3339(parsed->instant);
}

Checked<EventInput> read_event_input(const json& document, std::string_view now) {
  if (!document.is_object())
    return std::unexpected(ValidationError{{}, "invalid type: " + describe(document) + ", expected an object"});
  EventInput input;

  const json* type = member(document, "type");
  if (!type) return std::unexpected(at("type", "missing field `type`"));
  auto type_value = enum_member<EventType>(*type, "type", kEventTypes);
  if (!type_value) return std::unexpected(type_value.error());
  input.type = *type_value;

  auto session_id = string_or(document, "session_id", "default");
  if (!session_id) return std::unexpected(session_id.error());
  input.session_id = std::move(*session_id);

  if (const json* speaker = member(document, "speaker")) {
    auto value = enum_member<Speaker>(*speaker, "speaker", kSpeakers);
    if (!value) return std::unexpected(value.error());
    input.speaker = *value;
  }

  auto text = required_string(document, "text");
  if (!text) return std::unexpected(text.error());
  input.text = std::move(*text);
  if (auto problem = check_text(input.text)) return std::unexpected(*problem);

  auto runner_id = optional_string(document, "runner_id");
  if (!runner_id) return std::unexpected(runner_id.error());
  input.runner_id = std::move(*runner_id);

  if (const json* confidence = member(document, "confidence"); confidence && !confidence->is_null()) {
    if (!confidence->is_number()) return std::unexpected(wrong_kind("confidence", *confidence, "a number or null"));
    input.confidence = confidence->get<double>();
    if (auto problem = check_confidence(input.confidence)) return std::unexpected(*problem);
  }

  if (const json* metadata = member(document, "metadata")) {
    if (!metadata->is_object()) return std::unexpected(wrong_kind("metadata", *metadata, "an object"));
    input.metadata = *metadata;
  }

  auto occurred_at = occurred_at_member(document, now);
  if (!occurred_at) return std::unexpected(occurred_at.error());
  input.occurred_at = std::move(*occurred_at);
  return input;
}

void write_input_members(std::string& out, const EventInput& input) {
  out += "{\"type\":";
  json_io::write_string(out, to_string(input.type));
  out += ",\"session_id\":";
  json_io::write_string(out, input.session_id);
  out += ",\"speaker\":";
  json_io::write_string(out, to_string(input.speaker));
  out += ",\"text\":";
  json_io::write_string(out, input.text);
  out += ",\"runner_id\":";
  if (input.runner_id)
    json_io::write_string(out, *input.runner_id);
  else
    out += "null";
  out += ",\"confidence\":";
  if (input.confidence)
    json_io::write_double(out, *input.confidence);
  else
    out += "null";
  out += ",\"metadata\":";
  json_io::write_value(out, input.metadata);
  out += ",\"occurred_at\":";
  json_io::write_string(out, input.occurred_at);
}

}  // namespace

std::string_view to_string(Speaker speaker) { return kSpeakers[static_cast<std::size_t>(speaker)]; }
std::string_view to_string(EventType type) { return kEventTypes[static_cast<std::size_t>(type)]; }

std::optional<Speaker> speaker_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kSpeakers.size(); ++i)
    if (kSpeakers[i] == text) return static_cast<Speaker>(i);
  return std::nullopt;
}

std::optional<EventType> event_type_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kEventTypes.size(); ++i)
    if (kEventTypes[i] == text) return static_cast<EventType>(i);
  return std::nullopt;
}

Checked<EventInput> event_input_from_json(const nlohmann::json& document, std::string_view now) {
  return read_event_input(document, now);
}

Checked<Event> event_from_json(const nlohmann::json& document, std::string_view now) {
  auto input = read_event_input(document, now);
  if (!input) return std::unexpected(input.error());
  Event event{std::move(*input), {}, 0};
  if (member(document, "id")) {
    auto id = required_string(document, "id");
    if (!id) return std::unexpected(id.error());
    event.id = std::move(*id);
  } else {
    event.id = random::uuid_v4();
  }
  const json* sequence = member(document, "sequence");
  if (!sequence) return std::unexpected(at("sequence", "missing field `sequence`"));
  if (!sequence->is_number_integer()) return std::unexpected(wrong_kind("sequence", *sequence, "an integer"));
  if (sequence->is_number_unsigned() && sequence->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(at("sequence", "sequence is out of range"));
  event.sequence = sequence->get<std::int64_t>();
  return event;
}

Checked<SessionInput> session_input_from_json(const nlohmann::json& document) {
  if (!document.is_object())
    return std::unexpected(ValidationError{{}, "invalid type: " + describe(document) + ", expected an object"});
  SessionInput input;
  if (member(document, "session_id")) {
    auto id = required_string(document, "session_id");
    if (!id) return std::unexpected(id.error());
    input.session_id = std::move(*id);
  } else {
    input.session_id = random::uuid_v4();
  }
  auto title = string_or(document, "title", "Interview");
  if (!title) return std::unexpected(title.error());
  input.title = std::move(*title);
  return input;
}

Checked<EventBatch> event_batch_from_json(const nlohmann::json& document, std::string_view now) {
  if (!document.is_object())
    return std::unexpected(ValidationError{{}, "invalid type: " + describe(document) + ", expected an object"});
  EventBatch batch;
  auto version = string_or(document, "api_version", std::string(kApiVersion));
  if (!version) return std::unexpected(version.error());
  batch.api_version = std::move(*version);

  const json* events = member(document, "events");
  if (!events) return std::unexpected(at("events", "missing field `events`"));
  if (!events->is_array()) return std::unexpected(wrong_kind("events", *events, "a sequence"));
  for (std::size_t i = 0; i < events->size(); ++i) {
    auto event = event_from_json((*events)[i], now);
    if (!event) {
      ValidationError error = std::move(event.error());
      error.location.insert(error.location.begin(), {"events", std::to_string(i)});
      return std::unexpected(std::move(error));
    }
    batch.events.push_back(std::move(*event));
  }

  const json* latest = member(document, "latest_sequence");
  if (!latest) return std::unexpected(at("latest_sequence", "missing field `latest_sequence`"));
  if (!latest->is_number_integer() ||
      (latest->is_number_unsigned() && latest->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
    return std::unexpected(wrong_kind("latest_sequence", *latest, "an integer"));
  batch.latest_sequence = latest->get<std::int64_t>();
  return batch;
}

std::optional<ValidationError> check(const EventInput& input) {
  if (auto problem = check_text(input.text)) return problem;
  if (auto problem = check_confidence(input.confidence)) return problem;
  if (!input.metadata.is_object()) return at("metadata", "metadata must be an object");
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
  json_io::write_string(out, id);
  out += ",\"sequence\":";
}

void write_json(std::string& out, const Event& event) {
  write_event_without_sequence(out, event.input, event.id);
  json_io::write_integer(out, event.sequence);
  out += '}';
}

void write_json(std::string& out, const SessionInput& input) {
  out += "{\"session_id\":";
  json_io::write_string(out, input.session_id);
  out += ",\"title\":";
  json_io::write_string(out, input.title);
  out += '}';
}

void write_json(std::string& out, const EventBatch& batch) {
  out += "{\"api_version\":";
  json_io::write_string(out, batch.api_version);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < batch.events.size(); ++i) {
    if (i) out += ',';
    write_json(out, batch.events[i]);
  }
  out += "],\"latest_sequence\":";
  json_io::write_integer(out, batch.latest_sequence);
  out += '}';
}

}  // namespace tovrin::sidecar
