// Writers: byte-exact key orders, the answer routines, and a write-then-read
// round trip of every written type through the strict text decoder (members
// in text order, duplicates and trailing bytes refused).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "records/decoders.h"
#include "records/documents.h"
#include "records/writers.h"

namespace tovrin::records {
namespace {

using json::field;

json::Value value_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// Tables to read the other written forms back; nothing in the product reads them.
const json::StructShape& record_shape() {
  using T = WorkspaceRecord;
  static const json::StructSpec<T> spec(
      "WorkspaceRecord",
      {
          field<&T::id>("id"),
          field<&T::kind>("kind"),
          field<&T::title>("title"),
          field<&T::subtitle>("subtitle"),
          field<&T::status>("status"),
          field<&T::due_at>("dueAt"),
          field<&T::reference>("reference"),
          field<&T::tags>("tags"),
          field<&T::notes>("notes"),
          field<&T::metadata>("metadata"),
          field<&T::enabled>("enabled"),
          field<&T::created_at>("createdAt"),
          field<&T::updated_at>("updatedAt"),
          field<&T::archived_at>("archivedAt"),
      }
  );
  return spec;
}

// Interviews are read back by the legacy vault's own table.
const json::StructShape& interview_shape() { return json_struct(json::Tag<Interview>{}); }

const json::StructShape& activity_shape() {
  using T = ActivityEntry;
  static const json::StructSpec<T> spec(
      "ActivityEntry",
      {
          field<&T::id>("id"),
          field<&T::entity_kind>("entityKind"),
          field<&T::entity_id>("entityId"),
          field<&T::action>("action"),
          field<&T::summary>("summary"),
          field<&T::occurred_at>("occurredAt"),
      }
  );
  return spec;
}

const json::StructShape& notification_shape() {
  using T = WorkspaceNotification;
  static const json::StructSpec<T> spec(
      "WorkspaceNotification",
      {
          field<&T::id>("id"),
          field<&T::entity_kind>("entityKind"),
          field<&T::entity_id>("entityId"),
          field<&T::title>("title"),
          field<&T::detail>("detail"),
          field<&T::severity>("severity"),
          field<&T::due_at>("dueAt"),
      }
  );
  return spec;
}

const json::StructShape& settings_shape() {
  using T = ProfileSettings;
  static const json::StructSpec<T> spec(
      "ProfileSettings",
      {
          field<&T::profile_name>("profileName"),
          field<&T::primary_email>("primaryEmail"),
          field<&T::email_aliases>("emailAliases"),
          field<&T::telemetry_enabled>("telemetryEnabled"),
          field<&T::updated_at>("updatedAt"),
      }
  );
  return spec;
}

const json::StructShape& private_data_shape() {
  using T = PrivateRecordData;
  static const json::StructSpec<T> spec(
      "PrivateRecordData",
      {
          field<&T::tags>("tags"),
          field<&T::notes>("notes"),
          field<&T::metadata>("metadata"),
      }
  );
  return spec;
}

template <typename T>
Result<T> read_text(std::string_view text, const json::StructShape& shape) {
  json::TextSource source(text);
  T out{};
  TRY(json::finish_text(source, json::decode_struct(source, shape, &out)));
  return out;
}

template <typename T>
Result<T> read_value(const json::Value& value, const json::StructShape& shape) {
  json::ValueSource source(value);
  T out{};
  TRY(json::decode_struct(source, shape, &out));
  return out;
}

// Text that exercises the escapes: quote, backslash, short and long control
// escapes, solidus and non-ASCII left alone.
const std::string kAwkward = "q\"b\\n\n\t\x01\x1f/é\xe2\x80\xa8";
const char* const kAwkwardJson = R"("q\"b\\n\n\t\u0001\u001f/é)"
                                 "\xe2\x80\xa8\"";

WorkspaceRecord sample_stored_record() {
  WorkspaceRecord r;
  r.id = "r1";
  r.kind = "goal";
  r.title = kAwkward;
  r.subtitle = "";
  r.status = "active";
  r.reference = "https://example.com/a?b=c";
  r.tags = {"z", "a"};
  r.notes = "n";
  r.metadata = value_of(R"({"zeta":{"y":1.0,"b":[0.1,-7,18446744073709551615]},"Alpha":null,"alpha":"é"})");
  r.enabled = true;
  r.created_at = "2026-01-01T00:00:00+00:00";
  r.updated_at = "2026-01-02T00:00:00.5+00:00";
  return r;
}

const std::string kStoredRecordJson =
    std::string(R"({"id":"r1","kind":"goal","title":)") + kAwkwardJson +
    R"(,"subtitle":"","status":"active","dueAt":null,"reference":"https://example.com/a?b=c",)"
    R"("tags":["z","a"],"notes":"n","metadata":{"Alpha":null,"alpha":"é","zeta":{"b":[0.1,-7,)"
    R"(18446744073709551615],"y":1.0}},"enabled":true,"createdAt":"2026-01-01T00:00:00+00:00",)"
    R"("updatedAt":"2026-01-02T00:00:00.5+00:00","archivedAt":null})";

Interview sample_stored_interview() {
  Interview i;
  i.id = "i1";
  i.title = "Onsite";
  i.company = "Acme";
  i.role = "Engineer";
  i.stage = "technical";
  i.starts_at = "2026-03-01T10:00:00+01:00";
  i.timezone = "Europe/Paris";
  i.duration_minutes = 65535;
  i.meeting_url = "";
  i.status = "scheduled";
  i.notes = kAwkward;
  i.assistance_permitted = true;
  i.favorite = false;
  i.reminder_offsets_minutes = {1440, 60, 10};
  i.created_at = "c";
  i.updated_at = "u";
  return i;
}

ApplicationTarget sample_stored_target() {
  ApplicationTarget t;
  t.id = "t1";
  t.batch_id = "b1";
  t.company = "Acme";
  t.role = "Engineer";
  t.lane = ResearchLane::staffing_partner;
  t.authoritative_url = "https://jobs.example/1";
  t.priority = "high";
  t.state = "discovered";
  return t;
}

const char* const kTargetJson =
    R"({"id":"t1","batchId":"b1","company":"Acme","role":"Engineer","lane":"staffing_partner",)"
    R"("authoritativeUrl":"https://jobs.example/1","externalJobId":"","location":"","sourceEvidence":[],)"
    R"("priority":"high","state":"discovered","tokensUsed":0})";

TEST(Writers, KeyOrdersAreExact) {
  std::string out;
  out += json::to_text(sample_stored_target());
  EXPECT_EQ(out, kTargetJson);

  out.clear();
  out += json::to_text(sample_stored_record());
  EXPECT_EQ(out, kStoredRecordJson);

  out = "prefix:";  // appends, keeping what the buffer held
  out += json::to_text(sample_stored_interview());
  EXPECT_EQ(
      out, std::string(R"(prefix:{"id":"i1","title":"Onsite","company":"Acme","role":"Engineer","stage":"technical",)"
                       R"("startsAt":"2026-03-01T10:00:00+01:00","timezone":"Europe/Paris","durationMinutes":65535,)"
                       R"("meetingUrl":"","status":"scheduled","notes":)") +
               kAwkwardJson +
               R"(,"assistancePermitted":true,"favorite":false,"reminderOffsetsMinutes":[1440,60,10],)"
               R"("createdAt":"c","updatedAt":"u","archivedAt":null})"
  );

  out.clear();
  out += json::to_text(ActivityEntry{
      "a1", "interview", "i1", "saved", "Saved interview: Onsite", "2026-01-01T00:00:00+00:00"});
  EXPECT_EQ(
      out, R"({"id":"a1","entityKind":"interview","entityId":"i1","action":"saved",)"
           R"("summary":"Saved interview: Onsite","occurredAt":"2026-01-01T00:00:00+00:00"})"
  );

  out.clear();
  out += json::to_text(WorkspaceNotification{
      "interview-i1", "interview", "i1", "Upcoming: Onsite", "Starts within the hour", "urgent",
      "2026-01-01T00:30:00+00:00"});
  EXPECT_EQ(
      out, R"({"id":"interview-i1","entityKind":"interview","entityId":"i1","title":"Upcoming: Onsite",)"
           R"("detail":"Starts within the hour","severity":"urgent","dueAt":"2026-01-01T00:30:00+00:00"})"
  );

  out.clear();
  out += json::to_text(ProfileSettings{});
  EXPECT_EQ(out, R"({"profileName":"","primaryEmail":"","emailAliases":[],"telemetryEnabled":false,"updatedAt":""})");

  out.clear();
  out += json::to_text(PrivateRecordData{{"t"}, "n", json::Value()});
  EXPECT_EQ(out, R"({"tags":["t"],"notes":"n","metadata":null})");
}

TEST(Writers, PresentOptionalsAndArchivedValues) {
  WorkspaceRecord r = sample_stored_record();
  r.title = "T";
  r.due_at = "2026-02-01T00:00:00+00:00";
  r.archived_at = "2026-02-02T00:00:00+00:00";
  r.metadata = nullptr;
  r.tags = {};
  std::string out;
  out += json::to_text(r);
  EXPECT_NE(out.find(R"("dueAt":"2026-02-01T00:00:00+00:00")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("tags":[],)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("metadata":null,)"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(R"("archivedAt":"2026-02-02T00:00:00+00:00"})")) << out;
}

TEST(Writers, MembersAddedToACallersObject) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  std::vector<ApplicationTarget> accepted = {sample_stored_target(), sample_stored_target()};
  accepted[1].tokens_used = 4294967295u;
  w.key("accepted");
  json::write(w, accepted);
  w.key("suppressed");
  json::write(w, std::vector<ApplicationTarget>{});
  w.key("batch");
  json::write(w, sample_stored_record());
  w.key("imported");
  w.unsigned_integer(2);
  w.end_object();
  std::string target2 = kTargetJson;
  target2.replace(target2.find(R"("tokensUsed":0)"), 14, R"("tokensUsed":4294967295)");
  EXPECT_EQ(
      out, std::string(R"({"accepted":[)") + kTargetJson + "," + target2 + R"(],"suppressed":[],"batch":)" +
               kStoredRecordJson + R"(,"imported":2})"
  );

  out.clear();
  json::Writer first(out);
  first.begin_object();
  first.key("target");
  json::write(first, sample_stored_record());
  first.end_object();
  EXPECT_EQ(out, R"({"target":)" + kStoredRecordJson + "}");
}

TEST(Writers, RecordListAndAnswers) {
  std::string out;
  out += json::to_text(std::vector<WorkspaceRecord>{});
  EXPECT_EQ(out, "[]");
  out.clear();
  std::vector<WorkspaceRecord> two = {sample_stored_record(), sample_stored_record()};
  two[1].id = "r0";  // list order is kept, not sorted
  out += json::to_text(two);
  std::string second = kStoredRecordJson;
  second.replace(second.find(R"("r1")"), 4, R"("r0")");
  EXPECT_EQ(out, "[" + kStoredRecordJson + "," + second + "]");

  EXPECT_EQ(json::to_text(two), out);
  EXPECT_EQ(json::to_text(std::vector<WorkspaceRecord>{}), "[]");
  EXPECT_EQ(json::to_text(std::vector<Interview>{}), "[]");
  EXPECT_EQ(json::to_text(std::vector<WorkspaceNotification>{}), "[]");

  std::string one;
  one += json::to_text(sample_stored_interview());
  EXPECT_EQ(json::to_text(sample_stored_interview()), one);
  EXPECT_EQ(json::to_text(std::vector<Interview>{sample_stored_interview()}), "[" + one + "]");
}

TEST(Writers, RecordAndInterviewAsSortedValues) {
  WorkspaceRecord r = sample_stored_record();
  r.title = "T";
  EXPECT_EQ(
      json::to_json(json::to_value(r)),
      R"({"archivedAt":null,"createdAt":"2026-01-01T00:00:00+00:00","dueAt":null,"enabled":true,"id":"r1",)"
      R"("kind":"goal","metadata":{"Alpha":null,"alpha":"é","zeta":{"b":[0.1,-7,18446744073709551615],"y":1.0}},)"
      R"("notes":"n","reference":"https://example.com/a?b=c","status":"active","subtitle":"","tags":["z","a"],)"
      R"("title":"T","updatedAt":"2026-01-02T00:00:00.5+00:00"})"
  );
  auto back = read_value<WorkspaceRecord>(json::to_value(sample_stored_record()), record_shape());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample_stored_record());

  Interview i = sample_stored_interview();
  i.notes = "";
  i.archived_at = "2026-04-01T00:00:00+00:00";
  EXPECT_EQ(
      json::to_json(json::to_value(i)),
      R"({"archivedAt":"2026-04-01T00:00:00+00:00","assistancePermitted":true,"company":"Acme","createdAt":"c",)"
      R"("durationMinutes":65535,"favorite":false,"id":"i1","meetingUrl":"","notes":"",)"
      R"("reminderOffsetsMinutes":[1440,60,10],"role":"Engineer","stage":"technical",)"
      R"("startsAt":"2026-03-01T10:00:00+01:00","status":"scheduled","timezone":"Europe/Paris","title":"Onsite",)"
      R"("updatedAt":"u"})"
  );
  auto back_interview = read_value<Interview>(json::to_value(i), interview_shape());
  ASSERT_TRUE(back_interview) << back_interview.error();
  EXPECT_EQ(*back_interview, i);
}

TEST(Writers, WriteThenReadEveryType) {
  std::vector<WorkspaceRecord> records = {sample_stored_record(), sample_stored_record()};
  records[1].due_at = "d";
  records[1].archived_at = "a";
  records[1].metadata = value_of(R"([1e300,-0.0,5e-324,-9223372036854775808,{"":[]}])");
  for (const auto& r : records) {
    std::string out;
    out += json::to_text(r);
    auto back = read_text<WorkspaceRecord>(out, record_shape());
    ASSERT_TRUE(back) << back.error() << "\n" << out;
    EXPECT_EQ(*back, r) << out;
  }

  std::vector<Interview> interviews = {sample_stored_interview(), sample_stored_interview()};
  interviews[1].archived_at = "2026-04-01T00:00:00+00:00";
  interviews[1].reminder_offsets_minutes = {-9223372036854775807 - 1, 9223372036854775807, 0};
  interviews[1].favorite = true;
  for (const auto& i : interviews) {
    std::string out;
    out += json::to_text(i);
    auto back = read_text<Interview>(out, interview_shape());
    ASSERT_TRUE(back) << back.error() << "\n" << out;
    EXPECT_EQ(*back, i) << out;
  }

  ApplicationTarget t = sample_stored_target();
  t.external_job_id = kAwkward;
  t.location = "Zürich";
  t.source_evidence = {"", kAwkward};
  t.tokens_used = 4294967295u;
  for (const auto& target : {sample_stored_target(), t}) {
    std::string out;
    out += json::to_text(target);
    auto back = json::decode_text<ApplicationTarget>(out);
    ASSERT_TRUE(back) << back.error() << "\n" << out;
    EXPECT_EQ(*back, target) << out;
  }

  ActivityEntry entry{"a1", "settings", "profile", "saved", kAwkward, "2026-01-01T00:00:00+00:00"};
  std::string out;
  out += json::to_text(entry);
  EXPECT_EQ(read_text<ActivityEntry>(out, activity_shape()).value(), entry);

  WorkspaceNotification note{
      "application-handoff-t1",   "application_target", "t1", "Action required: x", kAwkward, "urgent",
      "2026-01-01T00:00:00+00:00"};
  out.clear();
  out += json::to_text(note);
  EXPECT_EQ(read_text<WorkspaceNotification>(out, notification_shape()).value(), note);

  ProfileSettings settings{"Ada Lovelace", "ada@example.com", {"a@example.com", "b@example.com"}, true, "now"};
  out.clear();
  out += json::to_text(settings);
  EXPECT_EQ(read_text<ProfileSettings>(out, settings_shape()).value(), settings);

  PrivateRecordData data{{kAwkward}, kAwkward, sample_stored_record().metadata};
  out.clear();
  out += json::to_text(data);
  EXPECT_EQ(read_text<PrivateRecordData>(out, private_data_shape()).value(), data);
}

}  // namespace
}  // namespace tovrin::records
