// Tables of the command-argument decoders: input JSON -> the decoded value or
// the exact message. Inputs go through the same reader as a call's arguments,
// so the decoders see members sorted by key and each key once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/reader.h"

#include "records/decoders.h"

namespace tovrin::records {
namespace {

template <typename T>
struct DecoderRow {
  std::string what;
  std::string json;
  Result<T> want;
};

template <typename T>
Result<T> err(std::string message) {
  return fail(std::move(message));
}

// What args.get<T> decodes a command's argument with, before it wraps a
// failure in the command's "invalid args" message.
template <typename T>
Result<T> decode_as(const json::Value& value) {
  return json::decode<T>(value);
}

template <typename T, typename Decode>
void run_table(Decode decode, const std::vector<DecoderRow<T>>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what + ": " + row.json);
    auto value = json::parse(row.json);
    ASSERT_TRUE(value) << value.error();
    Result<T> got = decode(*value);
    if (!row.want) {
      ASSERT_FALSE(got) << "decoded although the table expects a failure";
      EXPECT_EQ(got.error(), row.want.error());
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(*got == *row.want);
    }
  }
}

WorkspaceRecordInput sample_record() {
  WorkspaceRecordInput r;
  r.id = "rec-1";
  r.kind = "goal";
  r.title = "Ship";
  r.subtitle = "";
  r.status = "active";
  r.due_at = "2026-01-02T03:04:05+00:00";
  r.reference = "https://example.com/x";
  r.tags = {"b", "a"};
  r.notes = "n";
  r.metadata = json::Value::parse(R"({"z":1,"a":[true,null,2.5]})");
  r.enabled = true;
  return r;
}

const char* const kRecordJson =
    R"({"id":"rec-1","kind":"goal","title":"Ship","subtitle":"","status":"active",)"
    R"("dueAt":"2026-01-02T03:04:05+00:00","reference":"https://example.com/x",)"
    R"("tags":["b","a"],"notes":"n","metadata":{"z":1,"a":[true,null,2.5]},"enabled":true})";

// kRecordJson with one member removed or replaced.
std::string record_json_with(std::string_view key, std::optional<std::string> value) {
  auto j = json::Value::parse(kRecordJson);
  if (value)
    j[std::string(key)] = json::Value::parse(*value);
  else
    j.erase(std::string(key));
  return j.dump();
}

TEST(RecordInputDecoder, Table) {
  WorkspaceRecordInput no_id = sample_record();
  no_id.id.reset();
  no_id.due_at.reset();
  WorkspaceRecordInput null_metadata = sample_record();
  null_metadata.metadata = nullptr;
  WorkspaceRecordInput empty_lists = sample_record();
  empty_lists.tags = {};
  empty_lists.title = "";
  auto empty_lists_value = json::Value::parse(kRecordJson);
  empty_lists_value["tags"] = nlohmann::json::array();
  empty_lists_value["title"] = "";
  const std::string empty_lists_json = empty_lists_value.dump();

  auto no_kind = json::Value::parse(kRecordJson);
  no_kind.erase("kind");
  auto no_kind_bad_tags = no_kind;
  no_kind_bad_tags["tags"] = "x";
  auto two_bad = json::Value::parse(kRecordJson);
  two_bad["title"] = 1;
  two_bad["enabled"] = "yes";
  auto id_null_extra = json::Value::parse(kRecordJson);
  id_null_extra["id"] = nullptr;
  id_null_extra.erase("dueAt");
  id_null_extra["archivedAt"] = 5;
  id_null_extra["createdAt"] = "x";
  id_null_extra["due_at"] = 3;  // not an alias: skipped unexamined
  id_null_extra["DueAt"] = 3;

  const std::string positional11 =
      R"(["rec-1","goal","Ship","","active","2026-01-02T03:04:05+00:00","https://example.com/x",)"
      R"(["b","a"],"n",{"z":1,"a":[true,null,2.5]},true])";
  const std::string positional10 =
      R"(["rec-1","goal","Ship","","active","2026-01-02T03:04:05+00:00","https://example.com/x",)"
      R"(["b","a"],"n",{"z":1}])";
  const std::string positional12 = positional11.substr(0, positional11.size() - 1) + ",0]";

  run_table<WorkspaceRecordInput>(
      record_input_from_value,
      {
          {"full object", kRecordJson, sample_record()},
          {"metadata absent", record_json_with("metadata", std::nullopt),
           err<WorkspaceRecordInput>("missing field `metadata`")},
          {"metadata null is a value", record_json_with("metadata", "null"), null_metadata},
          {"empty title and tags are present values", empty_lists_json, empty_lists},
          {"member problem before absent field", no_kind_bad_tags.dump(),
           err<WorkspaceRecordInput>("invalid type: string \"x\", expected a sequence")},
          {"absent kind", no_kind.dump(), err<WorkspaceRecordInput>("missing field `kind`")},
          {"first key in byte order wins", two_bad.dump(),
           err<WorkspaceRecordInput>("invalid type: string \"yes\", expected a boolean")},
          {"id null, dueAt absent, unknown keys skipped", id_null_extra.dump(), no_id},
          {"tag element", record_json_with("tags", R"(["a",1])"),
           err<WorkspaceRecordInput>("invalid type: integer `1`, expected a string")},
          {"id number", record_json_with("id", "7"),
           err<WorkspaceRecordInput>("invalid type: integer `7`, expected a string")},
          {"dueAt bool", record_json_with("dueAt", "false"),
           err<WorkspaceRecordInput>("invalid type: boolean `false`, expected a string")},
          {"array for text", record_json_with("kind", R"(["a"])"),
           err<WorkspaceRecordInput>("invalid type: sequence, expected a string")},
          {"object for text", record_json_with("kind", "{}"),
           err<WorkspaceRecordInput>("invalid type: map, expected a string")},
          {"text escaped in message", record_json_with("enabled", R"("a\"b\\\n")"),
           err<WorkspaceRecordInput>(R"(invalid type: string "a\"b\\\n", expected a boolean)")},
          {"positional 11", positional11, sample_record()},
          {"positional 10", positional10,
           err<WorkspaceRecordInput>("invalid length 10, expected struct WorkspaceRecordInput with 11 elements")},
          {"positional 12", positional12,
           err<WorkspaceRecordInput>("invalid length 12, expected fewer elements in array")},
          {"positional empty", "[]",
           err<WorkspaceRecordInput>("invalid length 0, expected struct WorkspaceRecordInput with 11 elements")},
          {"positional optional needs its element", R"([null,"goal"])",
           err<WorkspaceRecordInput>("invalid length 2, expected struct WorkspaceRecordInput with 11 elements")},
          {"positional bad element", R"([null,5])",
           err<WorkspaceRecordInput>("invalid type: integer `5`, expected a string")},
          {"null", "null", err<WorkspaceRecordInput>("invalid type: null, expected struct WorkspaceRecordInput")},
          {"boolean", "true",
           err<WorkspaceRecordInput>("invalid type: boolean `true`, expected struct WorkspaceRecordInput")},
          {"negative", "-3",
           err<WorkspaceRecordInput>("invalid type: integer `-3`, expected struct WorkspaceRecordInput")},
          {"float", "2.5",
           err<WorkspaceRecordInput>("invalid type: floating point `2.5`, expected struct WorkspaceRecordInput")},
          {"string", R"("x")",
           err<WorkspaceRecordInput>("invalid type: string \"x\", expected struct WorkspaceRecordInput")},
          {"empty object", "{}", err<WorkspaceRecordInput>("missing field `kind`")},
      }
  );
}

InterviewInput sample_interview(bool favorite) {
  InterviewInput i;
  i.id = std::nullopt;
  i.title = "Onsite";
  i.company = "Acme";
  i.role = "Engineer";
  i.stage = "technical";
  i.starts_at = "2026-03-01T10:00:00+01:00";
  i.timezone = "Europe/Paris";
  i.duration_minutes = 45;
  i.meeting_url = "https://meet.example/x";
  i.status = "scheduled";
  i.notes = "";
  i.assistance_permitted = true;
  i.favorite = favorite;
  return i;
}

std::string interview_json(std::string_view duration, std::string_view extra = "") {
  return std::string(R"({"title":"Onsite","company":"Acme","role":"Engineer","stage":"technical",)"
                     R"("startsAt":"2026-03-01T10:00:00+01:00","timezone":"Europe/Paris","durationMinutes":)") +
         std::string(duration) +
         R"(,"meetingUrl":"https://meet.example/x","status":"scheduled","notes":"","assistancePermitted":true)" +
         std::string(extra) + "}";
}

TEST(InterviewInputDecoder, Table) {
  auto with_duration = [](std::uint16_t minutes) {
    auto i = sample_interview(false);
    i.duration_minutes = minutes;
    return Result<InterviewInput>(i);
  };
  const std::string head =
      R"([null,"Onsite","Acme","Engineer","technical","2026-03-01T10:00:00+01:00","Europe/Paris",45,)"
      R"("https://meet.example/x","scheduled","")";
  run_table<InterviewInput>(
      decode_as<InterviewInput>,
      {
          {"favorite defaults to false", interview_json("45"), sample_interview(false)},
          {"favorite given", interview_json("45", R"(,"favorite":true)"), sample_interview(true)},
          {"favorite null is refused", interview_json("45", R"(,"favorite":null)"),
           err<InterviewInput>("invalid type: null, expected a boolean")},
          {"positional 13", head + ",true,true]", sample_interview(true)},
          {"positional 12", head + ",true]", sample_interview(false)},
          {"positional 11", head + "]",
           err<InterviewInput>("invalid length 11, expected struct InterviewInput with 13 elements")},
          {"positional 14", head + ",true,true,1]",
           err<InterviewInput>("invalid length 14, expected fewer elements in array")},
          {"u16 max", interview_json("65535"), with_duration(65535)},
          {"u16 zero", interview_json("0"), with_duration(0)},
          {"u16 over", interview_json("65536"), err<InterviewInput>("invalid value: integer `65536`, expected u16")},
          {"u16 negative", interview_json("-5"), err<InterviewInput>("invalid value: integer `-5`, expected u16")},
          {"u16 whole float", interview_json("30.0"),
           err<InterviewInput>("invalid type: floating point `30.0`, expected u16")},
          {"u16 exponent", interview_json("3e1"),
           err<InterviewInput>("invalid type: floating point `30.0`, expected u16")},
          {"u16 fraction", interview_json("2.5"),
           err<InterviewInput>("invalid type: floating point `2.5`, expected u16")},
          {"u16 text", interview_json(R"("30")"), err<InterviewInput>("invalid type: string \"30\", expected u16")},
          {"u16 null", interview_json("null"), err<InterviewInput>("invalid type: null, expected u16")},
          {"missing role", R"({"title":"t"})", err<InterviewInput>("missing field `company`")},
          {"null", "null", err<InterviewInput>("invalid type: null, expected struct InterviewInput")},
      }
  );
}

ApplicationTarget sample_target() {
  ApplicationTarget t;
  t.id = "t1";
  t.batch_id = "b1";
  t.company = "Acme";
  t.role = "Engineer";
  t.lane = ResearchLane::direct_ats;
  t.authoritative_url = "https://jobs.example/1";
  t.priority = "high";
  t.state = "discovered";
  return t;
}

std::string target_json(std::string_view lane, std::string_view extra = "") {
  return std::string(R"({"id":"t1","batchId":"b1","company":"Acme","role":"Engineer","lane":)") + std::string(lane) +
         R"(,"authoritativeUrl":"https://jobs.example/1","priority":"high","state":"discovered")" + std::string(extra) +
         "}";
}

TEST(ApplicationTargetDecoder, Table) {
  ApplicationTarget full = sample_target();
  full.external_job_id = "J-9";
  full.location = "Remote";
  full.source_evidence = {"posted", "verified"};
  full.tokens_used = 4294967295u;
  const std::string all_lanes =
      "unknown variant `{}`, expected one of `linkedin_dm`, `linkedin_jobs`, `linkedin_feed`, `verified_email`, "
      "`direct_ats`, `investor_network`, `staffing_partner`";
  auto unknown = [&](std::string_view name) {
    std::string m = all_lanes;
    return err<ApplicationTarget>(m.replace(m.find("{}"), 2, name));
  };
  run_table<ApplicationTarget>(
      application_target_from_value,
      {
          {"defaults", target_json(R"("direct_ats")"), sample_target()},
          {"every field",
           target_json(
               R"("direct_ats")", R"(,"externalJobId":"J-9","location":"Remote",)"
                                  R"("sourceEvidence":["posted","verified"],"tokensUsed":4294967295)"
           ),
           full},
          {"lane as unit variant object", target_json(R"({"direct_ats":null})"), sample_target()},
          {"lane object with a value", target_json(R"({"direct_ats":1})"),
           err<ApplicationTarget>("invalid type: integer `1`, expected unit")},
          {"lane name checked before its value", target_json(R"({"nope":1})"), unknown("nope")},
          {"lane empty object", target_json("{}"),
           err<ApplicationTarget>("invalid value: map, expected map with a single key")},
          {"lane two members", target_json(R"({"direct_ats":null,"linkedin_dm":null})"),
           err<ApplicationTarget>("invalid value: map, expected map with a single key")},
          {"lane letter case", target_json(R"("Direct_ATS")"), unknown("Direct_ATS")},
          {"lane number", target_json("3"),
           err<ApplicationTarget>("invalid type: integer `3`, expected string or map")},
          {"lane null", target_json("null"), err<ApplicationTarget>("invalid type: null, expected string or map")},
          {"lane array", target_json("[]"), err<ApplicationTarget>("invalid type: sequence, expected string or map")},
          {"u32 over", target_json(R"("direct_ats")", R"(,"tokensUsed":4294967296)"),
           err<ApplicationTarget>("invalid value: integer `4294967296`, expected u32")},
          {"default field refuses null", target_json(R"("direct_ats")", R"(,"sourceEvidence":null)"),
           err<ApplicationTarget>("invalid type: null, expected a sequence")},
          {"default text refuses null", target_json(R"("direct_ats")", R"(,"externalJobId":null)"),
           err<ApplicationTarget>("invalid type: null, expected a string")},
          {"positional six", R"(["t1","b1","Acme","Engineer","direct_ats","https://jobs.example/1"])",
           err<ApplicationTarget>("invalid length 9, expected struct ApplicationTarget with 12 elements")},
          {"positional eleven takes the last default",
           R"(["t1","b1","Acme","Engineer","direct_ats","https://jobs.example/1","","",[],"high","discovered"])",
           sample_target()},
          {"null", "null", err<ApplicationTarget>("invalid type: null, expected struct ApplicationTarget")},
      }
  );
}

TEST(ResearchLaneDecoder, EveryNameRoundTrips) {
  for (std::size_t i = 0; i < kResearchLaneNames.size(); ++i) {
    auto lane = research_lane_from_value(std::string(kResearchLaneNames[i]));
    ASSERT_TRUE(lane) << lane.error();
    EXPECT_EQ(static_cast<std::size_t>(*lane), i);
    EXPECT_EQ(research_lane_name(*lane), kResearchLaneNames[i]);
  }
}

TEST(FrozenImportDecoders, Table) {
  FrozenInventoryImportInput text;
  text.build_id = "b";
  text.inventory_sha256 = "h";
  text.jsonl = "{}\n";
  FrozenInventoryImportInput bound = text;
  bound.document_bindings = {{"a", "/x"}, {"b", "/y"}};
  run_table<FrozenInventoryImportInput>(
      decode_as<FrozenInventoryImportInput>,
      {
          {"bindings absent", R"({"buildId":"b","inventorySha256":"h","jsonl":"{}\n"})", text},
          {"bindings kept by key",
           R"({"buildId":"b","inventorySha256":"h","jsonl":"{}\n","documentBindings":{"b":"/y","a":"/x"}})", bound},
          {"binding value number", R"({"buildId":"b","inventorySha256":"h","jsonl":"","documentBindings":{"a":5}})",
           err<FrozenInventoryImportInput>("invalid type: integer `5`, expected a string")},
          {"bindings not a map", R"({"buildId":"b","inventorySha256":"h","jsonl":"","documentBindings":["a"]})",
           err<FrozenInventoryImportInput>("invalid type: sequence, expected a map")},
          {"bindings null", R"({"buildId":"b","inventorySha256":"h","jsonl":"","documentBindings":null})",
           err<FrozenInventoryImportInput>("invalid type: null, expected a map")},
          {"positional default", R"(["b","h","{}\n"])", text},
          {"positional short", R"(["b","h"])",
           err<FrozenInventoryImportInput>(
               "invalid length 2, expected struct FrozenInventoryImportInput with 4 elements"
           )},
      }
  );

  FrozenInventoryFileImportInput files;
  files.manifest_path = "/m.json";
  files.inventory_path = "/i.jsonl";
  run_table<FrozenInventoryFileImportInput>(
      decode_as<FrozenInventoryFileImportInput>,
      {
          {"bindings absent", R"({"manifestPath":"/m.json","inventoryPath":"/i.jsonl"})", files},
          {"positional default", R"(["/m.json","/i.jsonl"])", files},
          {"positional one", R"(["/m.json"])",
           err<FrozenInventoryFileImportInput>(
               "invalid length 1, expected struct FrozenInventoryFileImportInput with 3 elements"
           )},
          {"positional four", R"(["/m.json","/i.jsonl",{},1])",
           err<FrozenInventoryFileImportInput>("invalid length 4, expected fewer elements in array")},
          {"missing inventory", R"({"manifestPath":"/m.json"})",
           err<FrozenInventoryFileImportInput>("missing field `inventoryPath`")},
      }
  );
}

TEST(ProfileSettingsAndAssessmentDecoders, Table) {
  ProfileSettingsInput settings{"Ada", "ada@example.com", {"a@example.com"}, true};
  run_table<ProfileSettingsInput>(
      decode_as<ProfileSettingsInput>,
      {
          {"object",
           R"({"profileName":"Ada","primaryEmail":"ada@example.com","emailAliases":["a@example.com"],"telemetryEnabled":true})",
           settings},
          {"positional", R"(["Ada","ada@example.com",["a@example.com"],true])", settings},
          {"alias not text", R"({"profileName":"Ada","primaryEmail":"","emailAliases":[null],"telemetryEnabled":true})",
           err<ProfileSettingsInput>("invalid type: null, expected a string")},
          {"aliases absent", R"({"profileName":"Ada","primaryEmail":"","telemetryEnabled":true})",
           err<ProfileSettingsInput>("missing field `emailAliases`")},
          {"null", "null", err<ProfileSettingsInput>("invalid type: null, expected struct ProfileSettingsInput")},
      }
  );

  AssessmentSetup setup{"Quiz", "Engineer", "https://a.example", "timed", "none", "webcam", 90};
  run_table<AssessmentSetup>(
      decode_as<AssessmentSetup>,
      {
          {"object",
           R"({"title":"Quiz","role":"Engineer","url":"https://a.example","mode":"timed",)"
           R"("assistancePolicy":"none","proctoring":"webcam","durationMinutes":90})",
           setup},
          {"positional", R"(["Quiz","Engineer","https://a.example","timed","none","webcam",90])", setup},
          {"positional eight", R"(["Quiz","Engineer","https://a.example","timed","none","webcam",90,1])",
           err<AssessmentSetup>("invalid length 8, expected fewer elements in array")},
          {"duration float", R"(["Quiz","Engineer","https://a.example","timed","none","webcam",90.5])",
           err<AssessmentSetup>("invalid type: floating point `90.5`, expected u16")},
          {"empty object", "{}", err<AssessmentSetup>("missing field `title`")},
      }
  );
}

TEST(ResultCommitDecoder, Table) {
  WorkspaceRecordInput rec = sample_record();
  ApplicationResultCommitInput bare{rec, std::nullopt, std::nullopt, rec};
  ApplicationResultCommitInput full{rec, rec, rec, rec};
  const std::string r = kRecordJson;
  const std::string no_kind = record_json_with("kind", std::nullopt);
  run_table<ApplicationResultCommitInput>(
      decode_as<ApplicationResultCommitInput>,
      {
          {"receipt null, application absent", "{\"attempt\":" + r + ",\"receipt\":null,\"target\":" + r + "}", bare},
          {"all four", "{\"attempt\":" + r + ",\"receipt\":" + r + ",\"application\":" + r + ",\"target\":" + r + "}",
           full},
          {"attempt null", "{\"attempt\":null,\"target\":" + r + "}",
           err<ApplicationResultCommitInput>("invalid type: null, expected struct WorkspaceRecordInput")},
          {"target lacks kind: the inner message alone", "{\"attempt\":" + r + ",\"target\":" + no_kind + "}",
           err<ApplicationResultCommitInput>("missing field `kind`")},
          {"target absent", "{\"attempt\":" + r + "}", err<ApplicationResultCommitInput>("missing field `target`")},
          {"positional with nulls", "[" + r + ",null,null," + r + "]", bare},
          {"positional three", "[" + r + ",null,null]",
           err<ApplicationResultCommitInput>(
               "invalid length 3, expected struct ApplicationResultCommitInput with 4 elements"
           )},
          {"receipt wrong type", "{\"attempt\":" + r + ",\"receipt\":7,\"target\":" + r + "}",
           err<ApplicationResultCommitInput>("invalid type: integer `7`, expected struct WorkspaceRecordInput")},
      }
  );
}

}  // namespace
}  // namespace tovrin::records
