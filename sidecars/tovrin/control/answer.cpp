#include "sidecars/tovrin/control/answer.h"

#include "common/json/reader.h"

namespace tovrin::control {

Result<Answer> Answer::from_object_text(std::string_view json_text) {
  json::Reader reader(json_text);
  auto type = reader.peek();
  if (!type) return std::unexpected(type.error());
  if (*type != json::Reader::Type::object) return std::unexpected(std::string("answer is not a JSON object"));
  TRY(reader.begin_object());
  Answer answer;
  for (;;) {
    std::string_view key_view;
    auto more = reader.next_member(key_view);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::string key(key_view);
    // Kept as written, so nested objects keep their member order too.
    TRY(reader.peek());
    const std::size_t start = reader.offset();
    TRY(reader.skip_value());
    answer.set_raw(key, std::string(json_text.substr(start, reader.offset() - start)));
  }
  TRY(reader.finish());
  return answer;
}

void Answer::set_raw(std::string_view key, std::string json_text) {
  for (auto& [name, text] : members_) {
    if (name == key) {
      text = std::move(json_text);
      return;
    }
  }
  members_.emplace_back(std::string(key), std::move(json_text));
}

void Answer::set(std::string_view key, std::string_view text) {
  std::string out;
  json::write_string(out, text);
  set_raw(key, std::move(out));
}

void Answer::set(std::string_view key, bool flag) { set_raw(key, flag ? "true" : "false"); }

void Answer::set(std::string_view key, std::int64_t number) { set_raw(key, std::to_string(number)); }

void Answer::set(std::string_view key, std::span<const std::string> texts) {
  std::string out;
  json::Writer(out).string_list(texts);
  set_raw(key, std::move(out));
}

void Answer::set(std::string_view key, const Answer& object) { set_raw(key, object.text()); }

void Answer::set_value(std::string_view key, const json::Value& value) { set_raw(key, json::to_json(value)); }

bool Answer::has(std::string_view key) const { return raw(key) != nullptr; }

const std::string* Answer::raw(std::string_view key) const {
  for (const auto& [name, text] : members_) {
    if (name == key) return &text;
  }
  return nullptr;
}

void Answer::write(json::Writer& w) const {
  w.begin_object();
  for (const auto& [name, text] : members_) {
    w.key(name);
    w.raw(text);
  }
  w.end_object();
}

std::string Answer::text() const {
  std::string out;
  json::Writer w(out);
  write(w);
  return out;
}

json::Value Answer::to_value() const {
  // Every member was written by our writer or read by our reader.
  return json::parse(text()).value_or(json::Value::object());
}

std::string answer_line(const Answer& answer) {
  std::string out;
  json::Writer w(out, json::Escape::ascii);
  answer.write(w);
  out.push_back('\n');
  return out;
}

}  // namespace tovrin::control

namespace tovrin::control {

Answer HandoffState::to_answer() const {
  Answer answer;
  answer.set("targetId", target_id);
  answer.set("tabUrl", tab_url);
  answer.set("state", state);
  return answer;
}

Answer HandoffFocusAnswer::to_answer() const {
  Answer answer;
  answer.set("found", found);
  answer.set("targetId", target_id);
  answer.set("tabUrl", tab_url);
  return answer;
}

Answer HandoffListAnswer::to_answer() const {
  std::string list;
  json::Writer w(list);
  w.begin_array();
  for (const auto& tab : tabs) {
    w.begin_object();
    w.key("targetId");
    w.string(tab.target_id);
    w.key("tabUrl");
    w.string(tab.tab_url);
    w.end_object();
  }
  w.end_array();
  Answer answer;
  answer.set("count", static_cast<std::int64_t>(tabs.size()));
  answer.set_raw("tabs", std::move(list));
  return answer;
}

Answer HandoffCloseAnswer::to_answer() const {
  Answer answer;
  answer.set("closed", static_cast<std::int64_t>(target_ids.size()));
  answer.set("targetIds", std::span<const std::string>(target_ids));
  return answer;
}

}  // namespace tovrin::control
