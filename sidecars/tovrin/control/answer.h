#pragma once
// The answers of the control program: JSON objects whose keys keep the order
// in which they were set (setting a key again keeps its place), written as
// one compact, pure-ASCII line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/result.h"

namespace tovrin::control {

class Answer {
 public:
  // The members of a JSON object text, in its order.
  static Result<Answer> from_object_text(std::string_view json_text);

  void set(std::string_view key, std::string_view text);
  void set(std::string_view key, const char* text) { set(key, std::string_view(text)); }
  void set(std::string_view key, bool flag);
  void set(std::string_view key, std::int64_t number);
  void set(std::string_view key, int number) { set(key, static_cast<std::int64_t>(number)); }
  void set(std::string_view key, std::span<const std::string> texts);
  void set(std::string_view key, const Answer& object);
  void set_value(std::string_view key, const json::Value& value);
  // `json_text` must be one whole compact JSON value.
  void set_raw(std::string_view key, std::string json_text);

  bool has(std::string_view key) const;
  // The compact JSON text of a member, or nothing.
  const std::string* raw(std::string_view key) const;

  void write(json::Writer& w) const;
  // Compact JSON, UTF-8.
  std::string text() const;
  // The same members as a generic value (keys sorted).
  json::Value to_value() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// The control answer line: the answer as compact JSON with every character
// outside ASCII escaped, and a line feed.
std::string answer_line(const Answer& answer);

}  // namespace tovrin::control

namespace tovrin::control {

// The `handoff` member of answers: the tab kept for a person, as it was when
// it was marked.
struct HandoffState {
  std::string target_id;
  std::string tab_url;
  std::string state = "waiting_for_user";

  Answer to_answer() const;
};

struct HandoffFocusAnswer {
  bool found = false;
  std::string target_id;
  std::string tab_url;  // empty when not found

  Answer to_answer() const;
};

struct HandoffListEntry {
  std::string target_id;
  std::string tab_url;
};

struct HandoffListAnswer {
  std::vector<HandoffListEntry> tabs;  // `count` is their number

  Answer to_answer() const;
};

struct HandoffCloseAnswer {
  std::vector<std::string> target_ids;  // of the tabs closed, in tab order; `closed` is their number

  Answer to_answer() const;
};

// An ApplicationPlan's JSON form with the inspection's keys added.
using InspectionAnswer = Answer;
// An ExecutionResult's JSON form with the run's keys added.
using ExecutionAnswer = Answer;

}  // namespace tovrin::control
