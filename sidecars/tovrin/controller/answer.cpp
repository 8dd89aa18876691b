#include "sidecars/tovrin/controller/answer.h"

#include "rules/receipt_json.h"

namespace tovrin::control {

using json::field;
using json::omitted_when_absent;

const json::StructSpec<HandoffState>& json_struct(json::Tag<HandoffState>) {
  static const json::StructSpec<HandoffState> spec(
      "HandoffState",
      {
          field<&HandoffState::target_id>("targetId"),
          field<&HandoffState::tab_url>("tabUrl"),
          field<&HandoffState::state>("state"),
      }
  );
  return spec;
}

const json::StructSpec<HandoffFocusAnswer>& json_struct(json::Tag<HandoffFocusAnswer>) {
  static const json::StructSpec<HandoffFocusAnswer> spec(
      "HandoffFocusAnswer",
      {
          field<&HandoffFocusAnswer::found>("found"),
          field<&HandoffFocusAnswer::target_id>("targetId"),
          field<&HandoffFocusAnswer::tab_url>("tabUrl"),
      }
  );
  return spec;
}

const json::StructSpec<HandoffListEntry>& json_struct(json::Tag<HandoffListEntry>) {
  static const json::StructSpec<HandoffListEntry> spec(
      "HandoffListEntry",
      {
          field<&HandoffListEntry::target_id>("targetId"),
          field<&HandoffListEntry::tab_url>("tabUrl"),
      }
  );
  return spec;
}

const json::StructSpec<HandoffListAnswer>& json_struct(json::Tag<HandoffListAnswer>) {
  static const json::StructSpec<HandoffListAnswer> spec(
      "HandoffListAnswer",
      {
          json::computed<&HandoffListAnswer::count>("count"),
          field<&HandoffListAnswer::tabs>("tabs"),
      }
  );
  return spec;
}

const json::StructSpec<HandoffCloseAnswer>& json_struct(json::Tag<HandoffCloseAnswer>) {
  static const json::StructSpec<HandoffCloseAnswer> spec(
      "HandoffCloseAnswer",
      {
          json::computed<&HandoffCloseAnswer::closed>("closed"),
          field<&HandoffCloseAnswer::target_ids>("targetIds"),
      }
  );
  return spec;
}

InspectionAnswer InspectionAnswer::of(const sidecar::application_engine::ApplicationPlan& plan) {
  InspectionAnswer answer;
  answer.target_id = plan.target_id;
  answer.provider = plan.provider;
  answer.authoritative_url = plan.authoritative_url;
  answer.fields = plan.fields;
  answer.unknown_required_fields = plan.unknown_required_fields;
  answer.human_reasons = plan.human_reasons;
  answer.ready = plan.ready();
  return answer;
}

const json::StructSpec<InspectionAnswer>& json_struct(json::Tag<InspectionAnswer>) {
  using A = InspectionAnswer;
  static const json::StructSpec<A> spec(
      "InspectionAnswer",
      {
          field<&A::target_id>("targetId"),
          field<&A::provider>("provider"),
          field<&A::authoritative_url>("authoritativeUrl"),
          field<&A::fields>("fields"),
          field<&A::unknown_required_fields>("unknownRequiredFields"),
          field<&A::human_reasons>("humanReasons"),
          field<&A::ready>("ready"),
          omitted_when_absent<&A::external_job_id>("externalJobId"),
          omitted_when_absent<&A::application_mode>("applicationMode"),
          omitted_when_absent<&A::apply_url>("applyUrl"),
          field<&A::inspected_fields>("inspectedFields"),
          field<&A::loaded_url>("loadedUrl"),
          field<&A::form_url>("formUrl"),
          omitted_when_absent<&A::execution_url>("executionUrl"),
          omitted_when_absent<&A::execution_provider>("executionProvider"),
          omitted_when_absent<&A::final_action_visible>("finalActionVisible"),
          omitted_when_absent<&A::continuation_action>("continuationAction"),
          omitted_when_absent<&A::receipt_rule>("receiptRule"),
          omitted_when_absent<&A::steps_not_inspected>("stepsNotInspected"),
          omitted_when_absent<&A::handoff>("handoff"),
          omitted_when_absent<&A::handoff_capacity_reached>("handoffCapacityReached"),
      }
  );
  return spec;
}

ExecutionAnswer ExecutionAnswer::of(const sidecar::application_engine::ExecutionResult& result) {
  ExecutionAnswer answer;
  answer.state = result.state;
  answer.receipt = result.receipt;
  answer.human_reasons = result.human_reasons;
  return answer;
}

void ExecutionAnswer::set_counts(
    std::size_t inspected, std::vector<std::string> mapped, std::vector<std::string> unknown_required
) {
  inspected_fields = static_cast<std::int64_t>(inspected);
  mapped_fields = std::move(mapped);
  unknown_required_fields = std::move(unknown_required);
}

const json::StructSpec<ExecutionAnswer>& json_struct(json::Tag<ExecutionAnswer>) {
  using A = ExecutionAnswer;
  static const json::StructSpec<A> spec(
      "ExecutionAnswer",
      {
          field<&A::state>("state"),
          field<&A::receipt>("receipt"),
          field<&A::human_reasons>("humanReasons"),
          omitted_when_absent<&A::handoff_capacity_reached>("handoffCapacityReached"),
          omitted_when_absent<&A::handoff_missing>("handoffMissing"),
          omitted_when_absent<&A::inspected_fields>("inspectedFields"),
          omitted_when_absent<&A::mapped_fields>("mappedFields"),
          omitted_when_absent<&A::unknown_required_fields>("unknownRequiredFields"),
          omitted_when_absent<&A::filled_fields>("filledFields"),
          omitted_when_absent<&A::loaded_url>("loadedUrl"),
          omitted_when_absent<&A::form_url>("formUrl"),
          omitted_when_absent<&A::handoff>("handoff"),
          omitted_when_absent<&A::application_code_retrieved>("applicationCodeRetrieved"),
          omitted_when_absent<&A::application_code_provided>("applicationCodeProvided"),
      }
  );
  return spec;
}

}  // namespace tovrin::control
