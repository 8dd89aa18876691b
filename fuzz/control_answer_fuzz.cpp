// What the control program prints, read as the desktop reads it: the answer
// of each step kind, the hand-off and execution receipt proof, and the
// receipt itself. An answer is the one JSON document of the output without
// the white space around it; a refusal carries the kind's message; a receipt
// that reads is written back and read to itself, and the proof gives one
// answer however often it is asked. The first byte picks the step kind.

#include <string>

#include "applications/control_run.h"
#include "applications/control_steps.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"
#include "rules/receipt.h"
#include "rules/receipt_json.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace applications = tovrin::applications;
namespace rules = tovrin::rules;

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void receipt(const json::Value& value) {
  auto parsed = rules::parse_application_receipt(value);
  if (!parsed) {
    check(!parsed.error().empty(), "a receipt refusal says why");
    return;
  }
  const std::string written = json::to_text(*parsed);
  auto document = json::parse(written);
  check(document.has_value(), "a written receipt is JSON");
  auto again = rules::parse_application_receipt(*document);
  check(again.has_value() && *again == *parsed, "a receipt reads back to itself");
  const auto first = rules::check_application_receipt(*parsed);
  const auto second = rules::check_application_receipt(*again);
  check(
      first.has_value() == second.has_value() && (first || first.error() == second.error()),
      "the receipt checks give one answer"
  );
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr applications::ControlStep kSteps[] = {
      applications::ControlStep::inspect, applications::ControlStep::execute, applications::ControlStep::handoff,
      applications::ControlStep::discovery};
  const auto& kind = applications::control_step_kind(kSteps[data[0] % 4]);
  const std::string_view output = tovrin::fuzz::as_text(data + 1, size - 1);
  auto answer = applications::read_control_answer(kind, output);
  if (!answer) {
    check(answer.error().starts_with(kind.invalid), "an unreadable answer carries the kind's message");
    return 0;
  }
  check(
      !answer->text.empty() && !is_json_space(answer->text.front()) && !is_json_space(answer->text.back()),
      "an answer's text is trimmed"
  );
  check(output.find(answer->text) != std::string_view::npos, "an answer's text is the program's output");
  auto reread = json::parse(answer->text);
  check(reread.has_value() && *reread == answer->value, "an answer's text is its value");

  for (const char* step : {"execution", "resume"}) {
    const auto proved = applications::prove_receipt(answer->value, step);
    const auto again = applications::prove_receipt(answer->value, step);
    check(
        proved.has_value() == again.has_value() && (proved || proved.error() == again.error()),
        "the receipt proof gives one answer"
    );
    if (!proved) check(!proved.error().empty(), "a failed proof says why");
  }
  if (answer->value.is_object()) {
    if (const auto found = answer->value.find("receipt"); found != answer->value.end()) receipt(*found);
  } else {
    receipt(answer->value);
  }
  return 0;
}
