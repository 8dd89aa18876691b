#include "harness/answer_keys.h"

#include <map>
#include <string_view>
#include <vector>

#include "applications/assessment_setup.h"
#include "applications/batch_plan.h"
#include "applications/fixture_pilots.h"
#include "applications/frozen_import.h"
#include "applications/qualification.h"
#include "applications/target_dedupe.h"
#include "common/json/decode.h"
#include "common/json/source.h"
#include "desktop/system_commands.h"
#include "managed/outbox.h"
#include "records/candidate_profile.h"
#include "records/decoders.h"
#include "records/interview_session.h"
#include "records/writers.h"
#include "repository/application_commit.h"
#include "rules/receipt_json.h"
#include "runtime/candidate_context.h"
#include "runtime/career_assistant.h"
#include "runtime/connector_checks.h"
#include "runtime/live_settings.h"
#include "runtime/runtime_launch.h"
#include "runtime/speech_models.h"
#include "sidecars/tovrin/controller/answer.h"

namespace tovrin::testing {
namespace {

using Keys = std::vector<std::string>;

template <class T>
void from_table(std::map<std::string, Keys>& out) {
  const json::StructShape& shape = json_struct(json::Tag<T>{});
  Keys keys;
  for (const json::FieldSpec& field : shape.fields()) keys.emplace_back(field.key);
  out.emplace(std::string(shape.name()), std::move(keys));
}

// The member keys of the object at `text`, in text order; with `inner`, of
// the first element of the array held by that member instead.
Keys written_keys(std::string_view text, std::string_view inner = {}) {
  json::TextSource source(text);
  Keys keys;
  auto walk = [&]() -> Status {
    TRY(source.begin_object("an object"));
    std::string_view key;
    while (TRY(source.next_key(key))) {
      if (!inner.empty() && key == inner) {
        TRY(source.begin_array("a sequence"));
        if (!TRY(source.next_element())) return fail("no element under " + std::string(inner));
        inner = {};
        keys.clear();
        return [&]() -> Status {
          TRY(source.begin_object("an object"));
          std::string_view k;
          while (TRY(source.next_key(k))) {
            keys.emplace_back(k);
            TRY(source.skip());
          }
          return {};
        }();
      }
      keys.emplace_back(key);
      TRY(source.skip());
    }
    return {};
  };
  if (!walk()) return {};
  return keys;
}

template <class T>
void from_writer(std::map<std::string, Keys>& out, std::string name, const T& sample, std::string_view inner = {}) {
  out.emplace(std::move(name), written_keys(json::to_text(sample), inner));
}

}  // namespace

std::string answer_keys_json() {
  std::map<std::string, Keys> types;
  from_table<records::WorkspaceRecord>(types);
  from_table<records::Interview>(types);
  from_table<records::InterviewSession>(types);
  from_table<records::InterviewSessionEvent>(types);
  from_table<records::InterviewSessionTranscript>(types);
  from_table<records::ActivityEntry>(types);
  from_table<records::WorkspaceNotification>(types);
  from_table<records::ProfileSettings>(types);
  from_table<records::ApplicationTarget>(types);
  from_table<rules::CandidateProfile>(types);
  from_table<rules::VerifiedApplicationAnswer>(types);
  from_table<rules::ApplicationReceipt>(types);
  from_table<repository::SubmissionClaim>(types);
  from_table<repository::ApplicationCommitOutcome>(types);
  from_table<desktop::PlatformCapabilities>(types);
  from_table<desktop::PrivateViewState>(types);
  from_table<desktop::PickedFile>(types);
  from_table<runtime::RuntimeStatus>(types);
  from_table<runtime::RecordingsSummary>(types);
  from_table<runtime::LiveSettings>(types);
  from_table<runtime::CandidateContextPreview>(types);
  from_table<runtime::SpeechModels>(types);
  from_table<runtime::SpeechModelEntry>(types);
  from_table<runtime::SpeechModelDownload>(types);
  from_table<managed::ManagedMigrationStatus>(types);
  from_table<runtime::ConnectorTestResult>(types);
  from_table<runtime::ConnectorLoginResult>(types);
  from_table<runtime::AssistantResponse>(types);
  from_table<runtime::AssistantAction>(types);

  // The control program's answers, which the desktop passes through.
  from_table<control::InspectionAnswer>(types);
  from_table<control::ExecutionAnswer>(types);
  from_table<control::HandoffState>(types);
  from_table<control::HandoffFocusAnswer>(types);
  from_table<control::HandoffListAnswer>(types);
  from_table<control::HandoffListEntry>(types);
  from_table<control::HandoffCloseAnswer>(types);
  from_table<control::DiscoveryAnswer>(types);
  from_table<sidecar::application_engine::DiscoveredJob>(types);
  from_table<sidecar::application_engine::FieldPlan>(types);

  namespace apps = applications;
  from_table<applications::Qualification>(types);
  from_table<applications::TargetDedupeResult>(types);
  from_table<applications::FrozenImportResult>(types);
  const apps::ApplicationBatchPlan plan{};
  from_writer(types, "ApplicationBatchPlan", plan);
  from_writer(types, "LaneCount", plan, "lanes");
  from_writer(types, "NormalizedAssessmentSetup", apps::NormalizedAssessmentSetup{});
  const apps::ApplicationFixturePilotReport fixture = apps::run_application_fixture_pilot();
  from_writer(types, "ApplicationFixturePilotReport", fixture);
  from_writer(types, "FixturePilotResult", fixture, "results");
  from_writer(types, "BatchStressPilotReport", apps::run_application_batch_stress_pilot());
  const apps::AssessmentPilotReport assessment = apps::run_assessment_fixture_pilot();
  from_writer(types, "AssessmentPilotReport", assessment);
  from_writer(types, "AssessmentPilotResult", assessment, "results");

  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [name, keys] : types) {
    w.key(name);
    w.string_list(keys);
  }
  w.end_object();
  return out;
}

}  // namespace tovrin::testing
