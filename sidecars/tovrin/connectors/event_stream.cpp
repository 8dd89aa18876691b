#include "sidecars/tovrin/connectors/event_stream.h"

#include <optional>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {

EventStreamReader::EventStreamReader(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

Result<std::vector<std::string>> EventStreamReader::feed(std::string_view bytes) {
  std::vector<std::string> events;
  for (const char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      end_line(events);
      continue;
    }
    line_ += c;
    if (line_.size() + data_.size() > max_event_bytes_)
      return fail("Chat completions stream event exceeds " + std::to_string(max_event_bytes_) + " bytes");
  }
  return events;
}

void EventStreamReader::end_line(std::vector<std::string>& events) {
  if (line_.empty()) {
    if (has_data_) events.push_back(std::move(data_));
    data_.clear();
    has_data_ = false;
    return;
  }
  const std::string_view line(line_);
  const std::size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  if (field == "data") {
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  }
  line_.clear();
}

namespace {

const json::Value* member_of(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_surrogate(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

std::optional<unsigned> escape_value(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The event with every invalid UTF-8 byte, and every "\u" escape of a
// surrogate that has no partner, made U+FFFD.
std::string repaired(std::string_view data) {
  const std::string valid = text::to_valid_utf8(data);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    if (valid[at] != '\\' || at + 1 >= valid.size()) {
      out += valid[at++];
      continue;
    }
    const auto value = escape_value(valid, at);
    if (!value) {
      out.append(valid, at, 2);  // any other escape, "\\" above all, kept whole
      at += 2;
      continue;
    }
    if (is_surrogate(*value, 0xD800, 0xDBFF)) {
      const auto next = escape_value(valid, at + 6);
      if (next && is_surrogate(*next, 0xDC00, 0xDFFF)) {
        out.append(valid, at, 12);
        at += 12;
        continue;
      }
    }
    if (is_surrogate(*value, 0xD800, 0xDFFF)) {
      out += "\\ufffd";
    } else {
      out.append(valid, at, 6);
    }
    at += 6;
  }
  return out;
}

bool holds_text(const json::Value* step, std::string_view key) {
  const json::Value* value = step ? member_of(*step, key) : nullptr;
  return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

}  // namespace

ChatDelta read_chat_delta(std::string_view data) {
  if (data == "[DONE]") return {ChatDelta::Kind::done, {}, true};
  auto parsed = json::parse(data);
  if (!parsed) {
    if (auto mended = json::parse(repaired(data))) parsed = std::move(mended);
  }
  if (!parsed) return {ChatDelta::Kind::failed, "Chat completions stream event is not JSON: " + parsed.error()};
  if (const json::Value* error = member_of(*parsed, "error"); error && !error->is_null()) {
    const json::Value* message = member_of(*error, "message");
    const std::string said = message && message->is_string() ? message->get<std::string>()
                             : error->is_string()            ? error->get<std::string>()
                                                             : json::to_json(*error);
    return {ChatDelta::Kind::failed, "Chat completions stream failed: " + excerpt(said)};
  }
  ChatDelta delta;
  const json::Value* choices = member_of(*parsed, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return delta;  // e.g. a usage chunk
  const json::Value& first = (*choices)[0];
  if (const json::Value* reason = member_of(first, "finish_reason"); reason && !reason->is_null())
    delta.finished = true;
  const json::Value* step = member_of(first, "delta");
  const json::Value* content = step ? member_of(*step, "content") : nullptr;
  if (content && content->is_string()) delta.text = content->get<std::string>();
  delta.reasoning = holds_text(step, "reasoning_content") || holds_text(step, "reasoning");
  return delta;
}

}  // namespace tovrin::sidecar::connectors
