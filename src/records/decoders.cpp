#include "records/decoders.h"

namespace tovrin::records {

using json::field;
using json::kDefault;
using json::kOptional;

// Each table lists the fields in declaration order: the positional order and
// the order in which absent required fields are reported.

const json::StructSpec<WorkspaceRecordInput>& json_struct(json::Tag<WorkspaceRecordInput>) {
  using T = WorkspaceRecordInput;
  static const json::StructSpec<T> spec(
      "WorkspaceRecordInput",
      {
          field<&T::id>("id", kOptional),
          field<&T::kind>("kind"),
          field<&T::title>("title"),
          field<&T::subtitle>("subtitle"),
          field<&T::status>("status"),
          field<&T::due_at>("dueAt", kOptional),
          field<&T::reference>("reference"),
          field<&T::tags>("tags"),
          field<&T::notes>("notes"),
          field<&T::metadata>("metadata"),
          field<&T::enabled>("enabled"),
      }
  );
  return spec;
}

const json::StructSpec<InterviewInput>& json_struct(json::Tag<InterviewInput>) {
  using T = InterviewInput;
  static const json::StructSpec<T> spec(
      "InterviewInput",
      {
          field<&T::id>("id", kOptional),
          field<&T::title>("title"),
          field<&T::company>("company"),
          field<&T::role>("role"),
          field<&T::stage>("stage"),
          field<&T::starts_at>("startsAt"),
          field<&T::timezone>("timezone"),
          field<&T::duration_minutes>("durationMinutes"),
          field<&T::meeting_url>("meetingUrl"),
          field<&T::status>("status"),
          field<&T::notes>("notes"),
          field<&T::assistance_permitted>("assistancePermitted"),
          field<&T::favorite>("favorite", kDefault),
      }
  );
  return spec;
}

const json::StructSpec<ApplicationTarget>& json_struct(json::Tag<ApplicationTarget>) {
  using T = ApplicationTarget;
  static const json::StructSpec<T> spec(
      "ApplicationTarget",
      {
          field<&T::id>("id"),
          field<&T::batch_id>("batchId"),
          field<&T::company>("company"),
          field<&T::role>("role"),
          field<&T::lane>("lane"),
          field<&T::authoritative_url>("authoritativeUrl"),
          field<&T::external_job_id>("externalJobId", kDefault),
          field<&T::location>("location", kDefault),
          field<&T::source_evidence>("sourceEvidence", kDefault),
          field<&T::priority>("priority"),
          field<&T::state>("state"),
          field<&T::tokens_used>("tokensUsed", kDefault),
      }
  );
  return spec;
}

const json::StructSpec<FrozenInventoryImportInput>& json_struct(json::Tag<FrozenInventoryImportInput>) {
  using T = FrozenInventoryImportInput;
  static const json::StructSpec<T> spec(
      "FrozenInventoryImportInput",
      {
          field<&T::build_id>("buildId"),
          field<&T::inventory_sha256>("inventorySha256"),
          field<&T::jsonl>("jsonl"),
          field<&T::document_bindings>("documentBindings", kDefault),
      }
  );
  return spec;
}

const json::StructSpec<FrozenInventoryFileImportInput>& json_struct(json::Tag<FrozenInventoryFileImportInput>) {
  using T = FrozenInventoryFileImportInput;
  static const json::StructSpec<T> spec(
      "FrozenInventoryFileImportInput",
      {
          field<&T::manifest_path>("manifestPath"),
          field<&T::inventory_path>("inventoryPath"),
          field<&T::document_bindings>("documentBindings", kDefault),
      }
  );
  return spec;
}

const json::StructSpec<ProfileSettingsInput>& json_struct(json::Tag<ProfileSettingsInput>) {
  using T = ProfileSettingsInput;
  static const json::StructSpec<T> spec(
      "ProfileSettingsInput",
      {
          field<&T::profile_name>("profileName"),
          field<&T::primary_email>("primaryEmail"),
          field<&T::email_aliases>("emailAliases"),
          field<&T::telemetry_enabled>("telemetryEnabled"),
      }
  );
  return spec;
}

const json::StructSpec<AssessmentSetup>& json_struct(json::Tag<AssessmentSetup>) {
  using T = AssessmentSetup;
  static const json::StructSpec<T> spec(
      "AssessmentSetup",
      {
          field<&T::title>("title"),
          field<&T::role>("role"),
          field<&T::url>("url"),
          field<&T::mode>("mode"),
          field<&T::assistance_policy>("assistancePolicy"),
          field<&T::proctoring>("proctoring"),
          field<&T::duration_minutes>("durationMinutes"),
      }
  );
  return spec;
}

// `receipt` and `application` may be null or absent; `attempt` and `target`
// must be records, and a failure inside one is passed on without naming it.
const json::StructSpec<ApplicationResultCommitInput>& json_struct(json::Tag<ApplicationResultCommitInput>) {
  using T = ApplicationResultCommitInput;
  static const json::StructSpec<T> spec(
      "ApplicationResultCommitInput",
      {
          field<&T::attempt>("attempt"),
          field<&T::receipt>("receipt", kOptional),
          field<&T::application>("application", kOptional),
          field<&T::target>("target"),
      }
  );
  return spec;
}

Status json_decode(json::Source& source, ResearchLane& lane) {
  const std::size_t index = TRY(json::decode_variant(source, kResearchLaneNames));
  lane = static_cast<ResearchLane>(index);
  return {};
}

Result<WorkspaceRecordInput> record_input_from_value(const json::Value& value) {
  return json::decode<WorkspaceRecordInput>(value);
}
Result<ApplicationTarget> application_target_from_value(const json::Value& value) {
  return json::decode<ApplicationTarget>(value);
}
Result<ResearchLane> research_lane_from_value(const json::Value& value) { return json::decode<ResearchLane>(value); }

}  // namespace tovrin::records
