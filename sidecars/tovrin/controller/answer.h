#pragma once
// The answers of the control program's one-shot runs, one struct per kind,
// each written by its field table as one compact, pure-ASCII line. The
// desktop forwards the line and the page reads its members by name, so the
// tables are the contract: keys in the order written, and a member that a
// mode does not give is left out, not written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/json/writer.h"
#include "rules/receipt.h"
#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"

namespace tovrin::control {

// The `handoff` member of answers: the tab kept for a person, as it was when
// it was marked.
struct HandoffState {
  std::string target_id;
  std::string tab_url;
  std::string state = "waiting_for_user";
};
const json::StructSpec<HandoffState>& json_struct(json::Tag<HandoffState>);

struct HandoffFocusAnswer {
  bool found = false;
  std::string target_id;
  std::string tab_url;  // empty when not found
};
const json::StructSpec<HandoffFocusAnswer>& json_struct(json::Tag<HandoffFocusAnswer>);

struct HandoffListEntry {
  std::string target_id;
  std::string tab_url;
};
const json::StructSpec<HandoffListEntry>& json_struct(json::Tag<HandoffListEntry>);

struct HandoffListAnswer {
  std::vector<HandoffListEntry> tabs;

  std::int64_t count() const { return static_cast<std::int64_t>(tabs.size()); }
};
const json::StructSpec<HandoffListAnswer>& json_struct(json::Tag<HandoffListAnswer>);

struct HandoffCloseAnswer {
  std::vector<std::string> target_ids;  // of the tabs closed, in tab order

  std::int64_t closed() const { return static_cast<std::int64_t>(target_ids.size()); }
};
const json::StructSpec<HandoffCloseAnswer>& json_struct(json::Tag<HandoffCloseAnswer>);

// An inspection: the plan's members, then what the run saw. The LinkedIn
// branch gives the members marked so; the hosted-form path gives `handoff`
// when the form needs a person, and only a run refused at the tab limit gives
// `handoffCapacityReached`.
struct InspectionAnswer {
  std::string target_id;
  std::string provider;
  std::string authoritative_url;
  std::vector<sidecar::application_engine::FieldPlan> fields;
  std::vector<std::string> unknown_required_fields;
  std::vector<std::string> human_reasons;
  bool ready = false;
  std::optional<std::string> external_job_id;   // LinkedIn
  std::optional<std::string> application_mode;  // LinkedIn
  std::optional<std::string> apply_url;         // LinkedIn
  std::int64_t inspected_fields = 0;
  std::string loaded_url;
  std::string form_url;
  std::optional<std::string> execution_url;        // LinkedIn, signed in
  std::optional<std::string> execution_provider;   // LinkedIn, signed in
  std::optional<bool> final_action_visible;        // LinkedIn, signed in
  std::optional<std::string> continuation_action;  // LinkedIn, signed in
  std::optional<std::string> receipt_rule;         // LinkedIn, signed in
  // LinkedIn, signed in: what inspection could not look at (the dialog's
  // later steps); the first step's plan still says whether it is ready.
  std::optional<std::vector<std::string>> steps_not_inspected;
  std::optional<HandoffState> handoff;
  std::optional<bool> handoff_capacity_reached;

  // The plan's members, `ready` as the plan says.
  static InspectionAnswer of(const sidecar::application_engine::ApplicationPlan& plan);
};
const json::StructSpec<InspectionAnswer>& json_struct(json::Tag<InspectionAnswer>);

// An execution or resume: the result's members, then what the run saw.
// Which of the others a mode gives is its own: a run refused at the tab
// limit gives `handoffCapacityReached` and the three counts; a resume whose
// tab is gone only `handoffMissing`; a form that was read the counts,
// `filledFields`, `loadedUrl` and `formUrl`; a tab kept for a person
// `handoff`; a resume with a code the flag saying where the code came from.
struct ExecutionAnswer {
  std::string state;
  std::optional<rules::ApplicationReceipt> receipt;  // written as null when absent
  std::vector<std::string> human_reasons;
  std::optional<bool> handoff_capacity_reached;
  std::optional<bool> handoff_missing;
  std::optional<std::int64_t> inspected_fields;
  std::optional<std::vector<std::string>> mapped_fields;
  std::optional<std::vector<std::string>> unknown_required_fields;
  // The fields the run filled (a plan lists what it meant to fill).
  std::optional<std::vector<std::string>> filled_fields;
  std::optional<std::string> loaded_url;
  std::optional<std::string> form_url;
  std::optional<HandoffState> handoff;
  std::optional<bool> application_code_retrieved;
  std::optional<bool> application_code_provided;

  static ExecutionAnswer of(const sidecar::application_engine::ExecutionResult& result);
  // The three counts of the form that was read.
  void set_counts(std::size_t inspected, std::vector<std::string> mapped, std::vector<std::string> unknown_required);
};
const json::StructSpec<ExecutionAnswer>& json_struct(json::Tag<ExecutionAnswer>);

// The discovery step's answer belongs to the discovery engine.
using DiscoveryAnswer = sidecar::application_engine::DiscoveryAnswer;

// The control answer line: the answer as compact JSON with every character
// outside ASCII escaped, and a line feed.
template <class T>
std::string answer_line(const T& answer) {
  std::string out;
  json::Writer w(out, json::Escape::ascii);
  json::write(w, answer);
  out.push_back('\n');
  return out;
}

}  // namespace tovrin::control
