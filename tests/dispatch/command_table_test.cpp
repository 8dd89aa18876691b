// Every routed row of the command table, driven through the dispatcher with a
// real repository: mode, the first missing key, a value of the wrong shape and
// a bytes payload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "common/json/reader.h"
#include "harness/headless_platform.h"
#include "harness/hostile_documents.h"
#include "harness/memory_secret_store.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;
using repository::MemorySecretStore;
using repository::open_repository;
using repository::Repository;

struct RoutedRow {
  std::string name;
  bool asynchronous;
  std::string first_key;  // empty: the command takes no argument
  std::string bad_args;   // arguments whose first bad value is rejected
  std::string bad_cause;
  // The key a bytes payload is refused on, when it differs from first_key
  // (an optional argument is not missing, but bytes are still no value).
  std::string bytes_key = "";
};

const std::vector<RoutedRow>& routed_rows() {
  static const std::vector<RoutedRow> rows = {
      {"check_secret_service", true, "", "", ""},
      {"list_records", false, "kind", R"({"kind":5})", "invalid type: integer `5`, expected a string"},
      {"save_record", false, "input", R"({"input":"x"})",
       "invalid type: string \"x\", expected struct WorkspaceRecordInput"},
      {"archive_record", false, "id", R"({"id":null})", "invalid type: null, expected a string"},
      {"list_activity", false, "", R"({"limit":70000})", "invalid value: integer `70000`, expected u16", "limit"},
      {"record_sync_activity", false, "automationId", R"({"automationId":"a","action":1})",
       "invalid type: integer `1`, expected a string"},
      {"list_interviews", false, "", "", ""},
      {"save_interview", false, "input", R"({"input":[]})",
       "invalid length 0, expected struct InterviewInput with 13 elements"},
      {"archive_interview", false, "id", R"({"id":true})", "invalid type: boolean `true`, expected a string"},
      {"begin_interview_session", false, "input", R"({"input":{"sessionId":"s","interviewId":"i"}})",
       "missing field `title`"},
      {"append_interview_session_events", false, "sessionId", R"({"sessionId":"s","events":[{"sequence":"1"}]})",
       "invalid type: string \"1\", expected i64"},
      {"end_interview_session", false, "sessionId", R"({"sessionId":1})",
       "invalid type: integer `1`, expected a string"},
      {"list_interview_sessions", false, "interviewId", R"({"interviewId":[]})",
       "invalid type: sequence, expected a string"},
      {"read_interview_session", false, "sessionId", R"({"sessionId":null})", "invalid type: null, expected a string"},
      {"list_notifications", false, "", "", ""},
      {"get_settings", false, "", "", ""},
      {"save_settings", false, "input", R"({"input":7.5})",
       "invalid type: floating point `7.5`, expected struct ProfileSettingsInput"},
      {"get_platform_capabilities", false, "", "", ""},
      {"set_private_view", false, "enabled", R"({"enabled":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"open_external_url", false, "url", R"({"url":["https://a"]})", "invalid type: sequence, expected a string"},
      {"open_system_permission", false, "kind", R"({"kind":{}})", "invalid type: map, expected a string"},
      {"pick_candidate_document", false, "", "", ""},
      {"pick_frozen_inventory_file", false, "kind", R"({"kind":1})", "invalid type: integer `1`, expected a string"},
      {"claim_application_submission", false, "input", R"({"input":null})",
       "invalid type: null, expected struct WorkspaceRecordInput"},
      {"commit_application_result", false, "input", R"({"input":{}})", "missing field `attempt`"},
      {"validate_candidate_profile", false, "profile", R"({"profile":"x"})",
       "invalid type: string \"x\", expected struct CandidateProfile"},
      {"validate_application_target", false, "target", R"({"target":1})",
       "invalid type: integer `1`, expected struct ApplicationTarget"},
      {"validate_application_receipt", false, "receipt", R"({"receipt":["a"]})",
       "invalid length 1, expected struct ApplicationReceipt with 7 elements"},
      {"validate_application_transition", false, "from", R"({"from":"submitted","to":5})",
       "invalid type: integer `5`, expected a string"},
      {"qualify_application_target", false, "target", R"({"target":1})",
       "invalid type: integer `1`, expected struct ApplicationTarget"},
      {"plan_application_batch", false, "total", R"({"total":-1})", "invalid value: integer `-1`, expected u32"},
      {"dedupe_application_targets", false, "incoming", R"({"incoming":[1]})",
       "invalid type: integer `1`, expected struct ApplicationTarget"},
      {"validate_assessment_setup", false, "setup", R"({"setup":"x"})",
       "invalid type: string \"x\", expected struct AssessmentSetup"},
      {"run_application_fixture_pilot", false, "", "", ""},
      {"run_application_batch_stress_pilot", false, "", "", ""},
      {"run_assessment_fixture_pilot", false, "", "", ""},
      {"import_frozen_application_inventory", false, "input", R"({"input":5})",
       "invalid type: integer `5`, expected struct FrozenInventoryImportInput"},
      {"discover_application_jobs", true, "provider", R"({"provider":"lever","account":5})",
       "invalid type: integer `5`, expected a string"},
      {"inspect_application_form", true, "target", R"({"target":[]})",
       "invalid length 0, expected struct ApplicationTarget with 12 elements"},
      {"execute_application_form", true, "target", R"({"target":"t"})",
       "invalid type: string \"t\", expected struct ApplicationTarget"},
      {"list_application_handoffs", true, "cdpUrl", R"({"cdpUrl":9222})",
       "invalid type: integer `9222`, expected a string"},
      {"close_application_handoffs", true, "cdpUrl", R"({"cdpUrl":"u","targetIds":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {"focus_application_handoff", true, "targetId", R"({"targetId":null})", "invalid type: null, expected a string"},
      {"resume_application_handoff", true, "target", R"({"target":{},"profile":1})", "missing field `id`"},
      {"resume_application_with_code", true, "target", R"({"target":1})",
       "invalid type: integer `1`, expected struct ApplicationTarget"},
      {"resume_application_with_email_code", true, "target", R"({"target":true})",
       "invalid type: boolean `true`, expected struct ApplicationTarget"},
      {"prepare_managed_migration", true, "workspaceId", R"({"workspaceId":7})",
       "invalid type: integer `7`, expected a string"},
      {"get_managed_migration_status", false, "", "", ""},
      {"upload_managed_migration", true, "migrationId", R"({"migrationId":"m","baseUrl":[]})",
       "invalid type: sequence, expected a string"},
      {"rollback_managed_migration", false, "migrationId", R"({"migrationId":{}})",
       "invalid type: map, expected a string"},
      {"sync_connector", true, "connectorId",
       R"({"connectorId":"c","connectorType":"google","cdpUrl":"u","days":256,"ai":"codex"})",
       "invalid value: integer `256`, expected u8"},
      {"submit_managed_support_ticket", true, "baseUrl", R"({"baseUrl":1})",
       "invalid type: integer `1`, expected a string"},
      {"record_managed_analytics_event", true, "baseUrl",
       R"({"baseUrl":"b","connectorId":"c","idempotencyKey":"k",)"
       R"("eventName":"e","surface":"desktop"})",
       "command record_managed_analytics_event missing required key properties"},
      {"import_frozen_application_inventory_from_files", true, "input", R"({"input":5})",
       "invalid type: integer `5`, expected struct FrozenInventoryFileImportInput"},
      {"set_connector_secret", true, "id", R"({"id":"c1","secret":7})", "invalid type: integer `7`, expected a string"},
      {"clear_connector_secret", true, "id", R"({"id":false})", "invalid type: boolean `false`, expected a string"},
      {"test_connector", true, "id", R"({"id":"c1","connectorType":"google","method":"browser","reference":null})",
       "invalid type: null, expected a string"},
      {"open_connector_login", true, "connectorType", R"({"connectorType":"google","reference":[]})",
       "invalid type: sequence, expected a string"},
      {"ask_career_ai", true, "connectorId", R"({"connectorId":"c1","question":{}})",
       "invalid type: map, expected a string"},
      {"start_runtime", true, "config", R"({"config":null})", "invalid type: null, expected struct RuntimeConfig"},
      {"stop_runtime", true, "", R"({"deleteRecordings":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"runtime_status", true, "", "", ""},
      {"switch_speech_model", true, "model", R"({"model":3})", "invalid type: integer `3`, expected a string"},
      {"get_live_settings", true, "", "", ""},
      {"save_live_settings", true, "settings", R"({"settings":5})",
       "invalid type: integer `5`, expected struct LiveEngineChoice"},
      {"set_candidate_context", true, "interviewId", R"({"interviewId":"i","enabled":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {"set_interview_job", true, "interviewId", R"({"interviewId":"i","jobId":4})",
       "invalid type: integer `4`, expected a string"},
      {"preview_candidate_context", true, "", R"({"interviewId":7})", "invalid type: integer `7`, expected a string"},
      {"recordings_summary", true, "", "", ""},
      {"delete_recordings", true, "olderThanDays", R"({"olderThanDays":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"list_speech_models", true, "", "", ""},
      {"download_speech_model", true, "name", R"({"name":3})", "invalid type: integer `3`, expected a string"},
      {"cancel_speech_model_download", true, "", "", ""},
      {"remove_speech_model", true, "name", R"({"name":[]})", "invalid type: sequence, expected a string"},
      {"import_speech_model", true, "name", R"({"name":null,"path":"/x"})", "invalid type: null, expected a string"},
      {"pick_speech_model_file", false, "", "", ""},
  };
  return rows;
}

class CommandTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("tovrin-table-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    auto opened = open_repository(*dir_, std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(opened) << opened.error();
    repository_ = new std::shared_ptr<Repository>(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete repository_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    services_.repository = *repository_;
    services_.runtime_host.data_dir = [dir = *dir_]() -> Result<fs::path> { return dir; };
  }

  Dispatcher make_dispatcher() { return command_table(services_); }

  testing::HeadlessPlatform platform_{false};
  Services services_{platform_};
  static fs::path* dir_;
  static std::shared_ptr<Repository>* repository_;
};

fs::path* CommandTable::dir_ = nullptr;
std::shared_ptr<Repository>* CommandTable::repository_ = nullptr;

TEST_F(CommandTable, EveryRowDecodesItsArgumentsInOrder) {
  Dispatcher dispatcher = make_dispatcher();
  // The table below covers exactly what the desktop serves.
  std::vector<std::string> served = dispatcher.names(), listed;
  for (const RoutedRow& row : routed_rows()) listed.push_back(row.name);
  std::ranges::sort(served);
  std::ranges::sort(listed);
  EXPECT_EQ(served, listed);
  // The rows that use the window, which GTK allows only on its main thread;
  // every other synchronous row runs off it.
  const std::set<std::string> window_rows = {
      "set_private_view", "open_external_url", "pick_candidate_document", "pick_frozen_inventory_file",
      "pick_speech_model_file"};
  for (const RoutedRow& row : routed_rows()) {
    SCOPED_TRACE(row.name);
    const CommandRow* routed = dispatcher.find(row.name);
    ASSERT_NE(routed, nullptr);
    EXPECT_EQ(routed->asynchronous(), row.asynchronous);
    EXPECT_EQ(routed->main_thread, window_rows.contains(row.name));
    auto empty = call(dispatcher, row.name, "{}");
    auto bytes = call(dispatcher, row.name, "{}", true);
    ASSERT_TRUE(empty && bytes);
    if (row.first_key.empty()) {
      EXPECT_TRUE(empty->ok) << empty->text;
      if (row.bytes_key.empty()) {
        EXPECT_TRUE(bytes->ok) << bytes->text;
      } else {
        EXPECT_EQ(
            bytes->text, "invalid args `" + row.bytes_key + "` for command `" + row.name + "`: command " + row.name +
                             " expected a value for key " + row.bytes_key + " but the IPC call used a bytes payload"
        );
      }
    } else {
      const std::string prefix = "invalid args `" + row.first_key + "` for command `" + row.name + "`: ";
      EXPECT_EQ(*empty, Delivered({false, prefix + "command " + row.name + " missing required key " + row.first_key}));
      EXPECT_EQ(
          *bytes, Delivered(
                      {false, prefix + "command " + row.name + " expected a value for key " + row.first_key +
                                  " but the IPC call used a bytes payload"}
                  )
      );
    }
    if (!row.bad_args.empty()) {
      auto bad = call(dispatcher, row.name, row.bad_args);
      ASSERT_TRUE(bad);
      EXPECT_FALSE(bad->ok);
      EXPECT_TRUE(bad->text.ends_with(": " + row.bad_cause)) << bad->text;
    }
  }
}

TEST_F(CommandTable, RepositoryCommandsWaitForSetUp) {
  Services none(platform_);
  Dispatcher dispatcher = command_table(none);
  EXPECT_EQ(
      call(dispatcher, "list_records", R"({"kind":"goal"})"),
      Delivered(
          {false,
           "state not managed for field `repository` on command `list_records`. You must call "
           "`.manage()` before using this command"}
      )
  );
}

// The live form's engine survives a restart of the desktop: a dispatcher
// built afresh over the same data folder answers what the first one saved.
TEST_F(CommandTable, LiveSettingsOutliveTheDesktop) {
  {
    Dispatcher first = make_dispatcher();
    auto saved = call(
        first, "save_live_settings",
        R"({"settings":{"reasoner":"openai","model":"gpt-x","baseUrl":"http://127.0.0.1:8089/v1",)"
        R"("whisperModel":"base.en-q5_1"}})"
    );
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->ok) << saved->text;
    auto off = call(first, "set_candidate_context", R"({"interviewId":"iv-1","enabled":false})");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->ok) << off->text;
    auto job = call(first, "set_interview_job", R"({"interviewId":"iv-1","jobId":"job-1"})");
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->ok) << job->text;
  }
  Services restarted(platform_);
  restarted.repository = *repository_;
  restarted.runtime_host.data_dir = [dir = *dir_]() -> Result<fs::path> { return dir; };
  Dispatcher again = command_table(restarted);
  EXPECT_EQ(
      call(again, "get_live_settings", "{}"),
      Delivered(
          {true, R"({"reasoner":"openai","model":"gpt-x","baseUrl":"http://127.0.0.1:8089/v1",)"
                 R"("contextOffInterviews":["iv-1"],"stored":true,"whisperModel":"base.en-q5_1",)"
                 R"("interviewJobs":[{"interviewId":"iv-1","jobId":"job-1"}],)"
                 R"("keyMissing":"The answer engine has no API key for http://127.0.0.1:8089/v1. Save the key )"
                 R"(under AI & data connections, then start again."})"}
      )
  );
  // Off for that interview: the preview says so and holds nothing.
  EXPECT_EQ(
      call(again, "preview_candidate_context", R"({"interviewId":"iv-1"})"),
      Delivered({true, R"({"enabled":false,"text":"","sources":[],"notes":[],"jobId":null,"jobChosen":false})"})
  );
  fs::remove(*dir_ / "live-settings.json");
}

// No stored key for the engine's address: the start says where to save it,
// before anything is stopped or started.
TEST_F(CommandTable, AnApiEngineWithoutAStoredKeyDoesNotStart) {
  Dispatcher dispatcher = make_dispatcher();
  EXPECT_EQ(
      call(
          dispatcher, "start_runtime",
          R"({"config":{"capture":"none","reasoner":"openai","model":"m","baseUrl":"https://api.example/v1",)"
          R"("whisperModel":"tiny.en","browserControl":false,"cdpUrl":"","microphoneDevice":"",)"
          R"("systemDevice":""}})"
      ),
      Delivered(
          {false,
           "The answer engine has no API key for https://api.example/v1. Save the key under AI & data "
           "connections, then start again."}
      )
  );
}

TEST_F(CommandTable, ArgumentsNestedTooDeeplyNameTheFirstKey) {
  Dispatcher dispatcher = make_dispatcher();
  const std::string deep = R"({"kind":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto answer = call(dispatcher, "list_records", deep);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text.rfind("invalid args `kind` for command `list_records`: recursion limit exceeded", 0), 0u)
      << answer->text;
  answer = call(dispatcher, "save_record", R"({"input":)" + std::string(200, '[') + std::string(200, ']') + "}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text.rfind("invalid args `input` for command `save_record`: recursion limit exceeded", 0), 0u)
      << answer->text;
}

TEST_F(CommandTable, TransitionsFollowTheTable) {
  Dispatcher dispatcher = make_dispatcher();
  EXPECT_EQ(
      call(dispatcher, "validate_application_transition", R"({"from":"submitted","to":"receipt_verified"})"),
      Delivered({true, "null"})
  );
  EXPECT_EQ(
      call(dispatcher, "validate_application_transition", R"({"from":"submitted","to":"prepared"})"),
      Delivered({false, "Application transition submitted \u2192 prepared is not allowed"})
  );
}

// A target of `incoming` that does not decode fails the whole call with the
// decoder's text; the pipeline rows answer through the same write step.
TEST_F(CommandTable, PipelineRows) {
  Dispatcher dispatcher = make_dispatcher();
  const std::string target =
      R"({"id":"t","batchId":"b","company":"Acme","role":"SRE","lane":"direct_ats","authoritativeUrl":"https://a.example/1",)"
      R"("priority":"p1","state":"qualified"})";
  auto bad = call(
      dispatcher, "dedupe_application_targets", R"({"incoming":[)" + target + R"(,{"id":"u"}],"existingKeys":[]})"
  );
  ASSERT_TRUE(bad);
  EXPECT_EQ(
      *bad,
      Delivered({false, "invalid args `incoming` for command `dedupe_application_targets`: missing field `batchId`"})
  );
  auto deduped = call(
      dispatcher, "dedupe_application_targets",
      R"({"incoming":[)" + target + "," + target + R"(],"existingKeys":["x"]})"
  );
  ASSERT_TRUE(deduped && deduped->ok) << deduped->text;
  EXPECT_NE(deduped->text.find(R"("suppressed":[{"id":"t")"), std::string::npos) << deduped->text;
  EXPECT_EQ(
      call(dispatcher, "plan_application_batch", R"({"total":0})"),
      Delivered({false, "Application batch size must be between 1 and 250"})
  );
  auto pilot = call(dispatcher, "run_application_batch_stress_pilot", "{}");
  ASSERT_TRUE(pilot && pilot->ok);
  EXPECT_TRUE(pilot->text.ends_with(R"("humanHandoffsVerified":20,"failures":[]})")) << pilot->text;
}

TEST_F(CommandTable, ActivityLimitDefaultsAndCaps) {
  Dispatcher dispatcher = make_dispatcher();
  for (const char* args : {"{}", R"({"limit":null})", "[]", R"({"limit":600})", R"({"limit":0})"}) {
    auto answer = call(dispatcher, "list_activity", args);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << args << " " << answer->text;
  }
}

TEST_F(CommandTable, ASavedRecordIsListed) {
  Dispatcher dispatcher = make_dispatcher();
  auto saved = call(
      dispatcher, "save_record",
      R"({"input":{"kind":"goal","title":"Ship the portfolio","subtitle":"","status":"active",)"
      R"("reference":"","tags":[],"notes":"","metadata":{},"enabled":true}})"
  );
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->ok) << saved->text;
  auto listed = call(dispatcher, "list_records", R"({"kind":"goal"})");
  ASSERT_TRUE(listed && listed->ok) << listed->text;
  EXPECT_NE(listed->text.find("Ship the portfolio"), std::string::npos);
}

// The connector rows reach the repository's secure store and answer their
// own types; the assistant needs the repository like every reader.
TEST_F(CommandTable, ConnectorRowsUseTheSecureStoreOfTheRepository) {
  Dispatcher dispatcher = make_dispatcher();
  const std::string api =
      R"({"id":"api-1","connectorType":"openai","method":"api","reference":"http://127.0.0.1:9/v1"})";
  EXPECT_EQ(call(dispatcher, "set_connector_secret", R"({"id":"api-1","secret":"sk-1"})"), Delivered({true, "null"}));
  auto unreachable = call(dispatcher, "test_connector", api);
  ASSERT_TRUE(unreachable && unreachable->ok) << unreachable->text;
  EXPECT_TRUE(unreachable->text.starts_with(R"({"healthy":false,"detail":"API endpoint unavailable: )"))
      << unreachable->text;
  EXPECT_EQ(call(dispatcher, "clear_connector_secret", R"({"id":"api-1"})"), Delivered({true, "null"}));
  EXPECT_EQ(
      call(dispatcher, "test_connector", api),
      Delivered({true, R"({"healthy":false,"detail":"No API credential is stored in the secure store"})"})
  );
  EXPECT_EQ(
      call(dispatcher, "open_connector_login", R"({"connectorType":"codex","reference":""})"),
      Delivered({false, "Only Google and LinkedIn use the managed browser login flow"})
  );
  EXPECT_EQ(
      call(dispatcher, "ask_career_ai", R"({"connectorId":"api-1","question":"What next?"})"),
      Delivered({false, "Choose an enabled AI connector"})
  );

  Services none(platform_);
  Dispatcher before_set_up = command_table(none);
  EXPECT_EQ(
      call(before_set_up, "ask_career_ai", R"({"connectorId":"api-1","question":"What next?"})"),
      Delivered(
          {false,
           "state not managed for field `repository` on command `ask_career_ai`. You must call "
           "`.manage()` before using this command"}
      )
  );
}

}  // namespace
}  // namespace tovrin::desktop

namespace tovrin::desktop {
namespace {

// The resume the user picked as the desktop reads it, through the table:
// read by the helper beside the desktop, a file that inflates past what a
// reader may spend is one note in the preview and in the session's start,
// the session starts on the rest of the context, and nothing of that
// context is left on disk once the session stops.
TEST_F(CommandTable, AResumeThatCannotBeReadIsANoteInThePreviewAndTheStart) {
  testing::TempDir sidecars{"tovrin-table-sidecars"};
  fs::create_symlink(TOVRIN_DOCUMENT_READER, sidecars / "tovrin-document-text");
  fs::create_symlink(TOVRIN_RUNTIME_STAND_IN, sidecars / "tovrin-worker");
  services_.runtime_host.sidecar_dir = sidecars.path();
  services_.runtime_host.settle = std::chrono::milliseconds(0);

  const fs::path resume = sidecars / "cv.pdf";
  std::ofstream(resume, std::ios::binary) << testing::inflating_pdf(32u << 20);
  records::WorkspaceRecordInput profile;
  profile.kind = "candidate_profile";
  profile.title = "Ada Lovelace";
  profile.status = "current";
  profile.reference = resume.string();
  profile.metadata = json::parse(R"({
    "fullName": "Ada Lovelace", "primaryEmail": "ada@example.com", "phone": "+44 20 7946 0000",
    "currentEmployer": "", "currentLocation": "", "totalYears": "", "currentCompensation": "",
    "expectedCompensation": "", "noticePeriod": "", "earliestJoining": "", "foreignOnsitePolicy": "",
    "acceptableTimeOverlap": "", "resumePath": "", "coverLetterPath": "", "portfolioUrl": "",
    "linkedinUrl": "", "githubUrl": "", "roleTargets": ["Staff SRE"], "maxReviewedBatchSize": 10,
    "demographicFallbackPolicy": "decline"})")
                         .value();
  profile.metadata["resumePath"] = resume.string();
  profile.enabled = true;
  const auto saved = repository::save_workspace_record(**repository_, profile);
  ASSERT_TRUE(saved) << saved.error();
  Dispatcher dispatcher = make_dispatcher();
  const auto is_the_note = [](const json::Value& note) {
    return note == "Resume cv.pdf not used: it took too long to read" ||
           note == "Resume cv.pdf not used: it needs more memory than a resume does";
  };

  auto preview = call(dispatcher, "preview_candidate_context", "{}");
  ASSERT_TRUE(preview && preview->ok) << (preview ? preview->text : "no answer");
  const json::Value previewed = json::parse(preview->text).value();
  ASSERT_EQ(previewed["notes"].size(), 1u) << preview->text;
  EXPECT_TRUE(is_the_note(previewed["notes"][0])) << preview->text;
  EXPECT_EQ(previewed["text"], "Candidate\nName: Ada Lovelace\nTarget roles: Staff SRE\n");

  auto started = call(
      dispatcher, "start_runtime",
      R"({"config":{"capture":"none","reasoner":"codex","sessionId":"s-87","whisperModel":"tiny.en",)"
      R"("browserControl":false,"cdpUrl":"","microphoneDevice":"","systemDevice":""}})"
  );
  ASSERT_TRUE(started && started->ok) << (started ? started->text : "no answer");
  const json::Value status = json::parse(started->text).value();
  EXPECT_EQ(status["components"], json::Value::array({"codex reasoner"})) << started->text;
  ASSERT_EQ(status["contextNotes"].size(), 1u) << started->text;
  EXPECT_TRUE(is_the_note(status["contextNotes"][0])) << started->text;

  // The stand-in reasoner keeps the file it was given; the stop removes it.
  const auto context_files = [&] {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(*dir_ / "segments", error), end; !error && it != end; it.increment(error))
      if (it->path().filename() == "candidate-context.txt") found.push_back(it->path());
    return found;
  };
  EXPECT_EQ(context_files().size(), 1u);
  auto stopped = call(dispatcher, "stop_runtime", "{}");
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? stopped->text : "no answer");
  EXPECT_TRUE(context_files().empty());
}

}  // namespace
}  // namespace tovrin::desktop
