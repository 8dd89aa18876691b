// One table per stored-document decoder: input text, and the decoded
// document or the exact message. Positions are given as "just after" a
// piece of the input where that says more than a bare number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/documents.h"
#include "records/writers.h"

namespace tovrin::records {
namespace {

template <class T>
struct DocumentRow {
  std::string input;
  Result<T> expected;
};

template <class T>
void check(const std::vector<DocumentRow<T>>& rows, Result<T> (*decode)(std::string_view)) {
  for (const DocumentRow<T>& row : rows) {
    SCOPED_TRACE("input: " + row.input);
    const Result<T> got = decode(row.input);
    if (row.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(*got == *row.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), row.expected.error());
    }
  }
}

// "{message} at line 1 column {n}" where n counts the input up to and
// including the first occurrence of `through`, searched from `from`.
std::string at(std::string_view message, const std::string& input, std::string_view through, std::size_t from = 0) {
  const std::size_t found = input.find(through, from);
  EXPECT_NE(found, std::string::npos) << through;
  return std::string(message) + " at line 1 column " + std::to_string(found + through.size());
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t found = text.find(from);
  EXPECT_NE(found, std::string::npos) << from;
  return text.replace(found, from.size(), to);
}

// --- LegacyVaultData --------------------------------------------------------

const std::string kInterview =
    R"({"id":"i1","title":"Screen \"one\"","company":"Acme","role":"Engineer","stage":"phone",)"
    R"("startsAt":"2026-01-02T10:00:00+00:00","timezone":"Europe/Berlin","durationMinutes":45,)"
    R"("meetingUrl":"https://meet.example/x","status":"scheduled","notes":"é","assistancePermitted":true,)"
    R"("favorite":false,"reminderOffsetsMinutes":[1440,60],"createdAt":"2026-01-01T00:00:00+00:00",)"
    R"("updatedAt":"2026-01-01T00:00:01+00:00","archivedAt":null})";

const std::string kInterviewPositional =
    R"(["i1","Screen \"one\"","Acme","Engineer","phone","2026-01-02T10:00:00+00:00","Europe/Berlin",45,)"
    R"("https://meet.example/x","scheduled","é",true,false,[1440,60],"2026-01-01T00:00:00+00:00",)"
    R"("2026-01-01T00:00:01+00:00",null])";

Interview interview() {
  Interview i;
  i.id = "i1";
  i.title = "Screen \"one\"";
  i.company = "Acme";
  i.role = "Engineer";
  i.stage = "phone";
  i.starts_at = "2026-01-02T10:00:00+00:00";
  i.timezone = "Europe/Berlin";
  i.duration_minutes = 45;
  i.meeting_url = "https://meet.example/x";
  i.status = "scheduled";
  i.notes = "é";
  i.assistance_permitted = true;
  i.favorite = false;
  i.reminder_offsets_minutes = {1440, 60};
  i.created_at = "2026-01-01T00:00:00+00:00";
  i.updated_at = "2026-01-01T00:00:01+00:00";
  return i;
}

std::string vault(const std::string& interview_text) { return R"({"interviews":[)" + interview_text + "]}"; }

TEST(Documents, LegacyVaultData) {
  const LegacyVaultData one{{interview()}};
  Interview archived = interview();
  archived.archived_at = "2026-02-01T00:00:00+00:00";
  Interview favorite = interview();
  favorite.favorite = true;

  const std::string without_favorite = vault(replaced(kInterview, R"("favorite":false,)", ""));
  const std::string fractional = vault(replaced(kInterview, "[1440,60]", "[1440,1.5]"));
  const std::string long_duration = vault(replaced(kInterview, ":45,", ":70000,"));
  const std::string short_positional = vault(replaced(kInterviewPositional, ",null]", "]"));
  const std::string twice = R"({"interviews":[],"interviews":[]})";
  check<LegacyVaultData>(
      {
          {R"({"interviews":[]})", LegacyVaultData{}},
          {" \n[ [ ] ]\n", LegacyVaultData{}},
          {vault(kInterview), one},
          {vault(kInterviewPositional), one},
          {vault(replaced(kInterview, R"(,"archivedAt":null)", "")), one},
          {vault(replaced(kInterview, R"("archivedAt":null)", R"("archivedAt":"2026-02-01T00:00:00+00:00")")),
           LegacyVaultData{{archived}}},
          {vault(kInterview + "," + replaced(kInterviewPositional, "false", "true")),
           LegacyVaultData{{interview(), favorite}}},
          {vault(replaced(kInterview, R"("id":"i1",)", R"("id":"i1","legacyColor":{"a":[[[{}]]]},)")), one},
          {"{}", fail("missing field `interviews` at line 1 column 2")},
          {R"({"interviews":[]} {"interviews":[]})", fail("trailing characters at line 1 column 19")},
          {R"({"interviews":[]})"
           "\n\n",
           LegacyVaultData{}},
          {without_favorite, fail(at("missing field `favorite`", without_favorite, "}"))},
          {fractional, fail(at("invalid type: floating point `1.5`, expected i64", fractional, "1.5"))},
          {long_duration, fail(at("invalid value: integer `70000`, expected u16", long_duration, "70000"))},
          {short_positional,
           fail(at("invalid length 16, expected struct Interview with 17 elements", short_positional, "\"]"))},
          {twice, fail(at("duplicate field `interviews`", twice, R"("interviews":)", 2))},
          {R"({"interviews":"none"})", fail(R"(invalid type: string "none", expected a sequence at line 1 column 20)")},
          {R"({"interviews":[7]})", fail("invalid type: integer `7`, expected struct Interview at line 1 column 16")},
          {"null", fail("invalid type: null, expected struct LegacyVaultData at line 1 column 4")},
          {"[]", fail("invalid length 0, expected struct LegacyVaultData with 1 element at line 1 column 2")},
          {"[[],1]", fail("trailing characters at line 1 column 5")},
          {"", fail("EOF while parsing a value at line 1 column 0")},
          {"\xEF\xBB\xBF{\"interviews\":[]}", fail("expected value at line 1 column 1")},
          {R"({"interviews":[]})"
           "\xFF",
           fail("trailing characters at line 1 column 18")},
      },
      parse_legacy_vault_data
  );
}

// The vault keeps interviews in the form the Interview writer gives them.
TEST(Documents, VaultReadsWhatTheInterviewWriterWrites) {
  Interview archived = interview();
  archived.id = "i2";
  archived.title = "Line\nbreak \\ and \"quotes\"";
  archived.duration_minutes = 65535;
  archived.reminder_offsets_minutes = {-9223372036854775807 - 1, 0, 9223372036854775807};
  archived.archived_at = "2026-02-01T00:00:00+00:00";
  Interview bare = interview();
  bare.reminder_offsets_minutes.clear();
  const LegacyVaultData data{{interview(), archived, bare}};

  std::string text = R"({"interviews":[)";
  for (std::size_t i = 0; i < data.interviews.size(); ++i) {
    if (i > 0) text += ",";
    text += json::to_text(data.interviews[i]);
  }
  text += "]}";
  auto back = parse_legacy_vault_data(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(*back == data);
}

// --- MigrationManifest ------------------------------------------------------

const std::string kManifestPretty = R"({
  "migrationId": "m-1",
  "workspaceId": "w-9",
  "schemaVersion": 3,
  "keyVersion": 1,
  "snapshotSha256": "ab12",
  "snapshotFile": "/data/managed-migrations/m-1/snapshot.sqlite3",
  "recordCounts": {
    "interview": 2,
    "application": 0
  },
  "records": [
    {
      "entityKind": "interview",
      "recordId": "i1",
      "revision": 4,
      "contentHash": "c0ffee"
    },
    [
      "interview",
      "i2",
      -1,
      ""
    ]
  ],
  "createdAt": "2026-03-01T12:00:00.5+00:00"
})";

MigrationManifest manifest() {
  MigrationManifest m;
  m.migration_id = "m-1";
  m.workspace_id = "w-9";
  m.schema_version = 3;
  m.key_version = 1;
  m.snapshot_sha256 = "ab12";
  m.snapshot_file = "/data/managed-migrations/m-1/snapshot.sqlite3";
  m.record_counts = {{"application", 0}, {"interview", 2}};
  m.records = {{"interview", "i1", 4, "c0ffee"}, {"interview", "i2", -1, ""}};
  m.created_at = "2026-03-01T12:00:00.5+00:00";
  return m;
}

std::string one_line(std::string text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    out.push_back(c);
  }
  return out;
}

TEST(Documents, MigrationManifest) {
  const std::string compact = one_line(kManifestPretty);
  const std::string negative_count = replaced(compact, R"("interview":2)", R"("interview":-2)");
  const std::string float_version = replaced(compact, R"("schemaVersion":3)", R"("schemaVersion":1.0)");
  const std::string no_hash = replaced(compact, R"(,"contentHash":"c0ffee")", "");
  const std::string string_version = replaced(compact, R"("keyVersion":1)", R"("keyVersion":"1")");
  const std::string counts_list = replaced(compact, R"({"interview":2,"application":0})", "[2]");
  MigrationManifest empty_lists = manifest();
  empty_lists.record_counts.clear();
  empty_lists.records.clear();
  check<MigrationManifest>(
      {
          {kManifestPretty, manifest()},
          {compact, manifest()},
          {replaced(
               replaced(compact, R"({"interview":2,"application":0})", "{}"),
               R"([{"entityKind":"interview","recordId":"i1","revision":4,"contentHash":"c0ffee"},["interview","i2",-1,""]])",
               "[]"
           ),
           empty_lists},
          {replaced(
               kManifestPretty, R"(,
  "createdAt": "2026-03-01T12:00:00.5+00:00")",
               ""
           ),
           fail("missing field `createdAt` at line 26 column 1")},
          {negative_count, fail(at("invalid value: integer `-2`, expected usize", negative_count, "-2"))},
          {float_version, fail(at("invalid type: floating point `1.0`, expected i64", float_version, "1.0"))},
          {no_hash, fail(at("missing field `contentHash`", no_hash, "}", no_hash.find("records")))},
          {counts_list, fail(at("invalid type: sequence, expected a map", counts_list, R"("recordCounts":)"))},
          {string_version,
           fail(at(R"(invalid type: string "1", expected i64)", string_version, R"("keyVersion":"1")"))},
          {compact + "\n}", fail("trailing characters at line 2 column 1")},
      },
      parse_migration_manifest
  );
}

// --- ConnectorSyncPayload ---------------------------------------------------

const std::string kItem =
    R"({"externalId":"e1","kind":"interview","title":"Onsite","company":"Acme","role":"SRE","status":"scheduled",)"
    R"("startsAt":null,"durationMinutes":30,"reference":"https://mail.example/1","notes":"from mail",)"
    R"("confidence":0.75})";
const std::string kItemSnake =
    R"({"external_id":"e1","kind":"interview","title":"Onsite","company":"Acme","role":"SRE","status":"scheduled",)"
    R"("starts_at":null,"duration_minutes":30,"reference":"https://mail.example/1","notes":"from mail",)"
    R"("confidence":0.75})";

ConnectorSyncItem item() {
  return {"e1",        "interview", "Onsite", "Acme", "SRE", "scheduled", std::nullopt, 30, "https://mail.example/1",
          "from mail", 0.75};
}

std::string payload(const std::string& item_text) { return R"({"scanned":1,"items":[)" + item_text + "]}"; }

TEST(Documents, ConnectorSyncPayload) {
  const ConnectorSyncPayload one{1, {item()}};
  ConnectorSyncItem timed = item();
  timed.starts_at = "2026-04-01T09:00:00+00:00";
  ConnectorSyncItem whole_confidence = item();
  whole_confidence.confidence = 1.0;

  const std::string both_starts =
      payload(replaced(kItem, R"("startsAt":null,)", R"("startsAt":null,"starts_at":null,)"));
  const std::string both_ids = payload(replaced(kItemSnake, R"("kind")", R"("externalId":"e2","kind")"));
  const std::string no_duration = payload(replaced(kItemSnake, R"("duration_minutes":30,)", ""));
  const std::string no_id = payload(replaced(kItemSnake, R"("external_id":"e1",)", ""));
  const std::string text_confidence = payload(replaced(kItem, "0.75", R"("high")"));
  const std::string long_duration = payload(replaced(kItem, ":30,", ":70000,"));
  const std::string long_positional =
      payload(R"(["e1","interview","Onsite","Acme","SRE","scheduled",null,30,"r","n",1,2])");
  const std::string trailing_comma =
      payload(R"(["e1","interview","Onsite","Acme","SRE","scheduled",null,30,"r","n",1,])");
  const std::string short_positional = payload(R"(["e1","interview"])");
  check<ConnectorSyncPayload>(
      {
          {R"({"source":"mail","lookback_days":30,"scanned":3,"items":[]})", ConnectorSyncPayload{3, {}}},
          {"[3, []]", ConnectorSyncPayload{3, {}}},
          {R"({"scanned":3,"items":[]})"
           "\n",
           ConnectorSyncPayload{3, {}}},
          {payload(kItem), one},
          {payload(kItemSnake), one},
          {payload(replaced(kItemSnake, R"("starts_at":null)", R"("starts_at":"2026-04-01T09:00:00+00:00")")),
           ConnectorSyncPayload{1, {timed}}},
          {payload(replaced(kItem, R"("startsAt":null,)", "")), one},
          {payload(replaced(kItem, "0.75", "1")), ConnectorSyncPayload{1, {whole_confidence}}},
          {payload(
               R"(["e1","interview","Onsite","Acme","SRE","scheduled",null,30,"https://mail.example/1","from mail",0.75])"
           ),
           one},
          {R"({"source":{"deep":)" + std::string(1000, '[') + std::string(1000, ']') + R"(},"scanned":3,"items":[]})",
           ConnectorSyncPayload{3, {}}},
          {R"({"scanned":18446744073709551615,"items":[]})", ConnectorSyncPayload{18446744073709551615u, {}}},
          {R"({"scanned":-1,"items":[]})", fail("invalid value: integer `-1`, expected usize at line 1 column 13")},
          {R"({"scanned":1.0,"items":[]})",
           fail("invalid type: floating point `1.0`, expected usize at line 1 column 14")},
          {R"({"scanned":3})", fail("missing field `items` at line 1 column 13")},
          {R"({"items":{},"scanned":3})", fail("invalid type: map, expected a sequence at line 1 column 9")},
          {both_starts, fail(at("duplicate field `startsAt`", both_starts, R"("starts_at":)"))},
          {both_ids, fail(at("duplicate field `externalId`", both_ids, R"("externalId":)"))},
          {no_duration, fail(at("missing field `durationMinutes`", no_duration, "}"))},
          {no_id, fail(at("missing field `externalId`", no_id, "}"))},
          {text_confidence, fail(at(R"(invalid type: string "high", expected f64)", text_confidence, R"("high")"))},
          {long_duration, fail(at("invalid value: integer `70000`, expected u16", long_duration, "70000"))},
          {long_positional, fail(at("trailing characters", long_positional, ",2"))},
          {trailing_comma, fail(at("trailing comma", trailing_comma, ",]"))},
          {short_positional,
           fail(at("invalid length 2, expected struct ConnectorSyncItem with 11 elements", short_positional, "\"]"))},
          {payload("\"e1\""),
           fail(R"(invalid type: string "e1", expected struct ConnectorSyncItem at line 1 column 26)")},
          {payload(replaced(kItem, "from mail", "from \xC3 mail")),
           fail(at("invalid unicode code point", payload(replaced(kItem, "from mail", "from \xC3 mail")), "\xC3"))},
          {R"({"scanned":1,"items":[]} trailing)", fail("trailing characters at line 1 column 26")},
          {R"({"scanned":1,"items":[])", fail("EOF while parsing an object at line 1 column 23")},
      },
      parse_connector_sync_payload
  );
}

}  // namespace
}  // namespace tovrin::records
