// Workspace records and the activity trail on a real database file.

#include <functional>
#include <thread>

#include "common/json/reader.h"
#include "common/time.h"
#include "repository/encryption.h"
#include "repository/interviews.h"
#include "repository/managed_sync.h"
#include "repository/notifications.h"
#include "repository/profile_settings.h"
#include "repository/workspace_records.h"
#include "test_support.h"

namespace tovrin::repository {
namespace {

using records::WorkspaceRecordInput;
using testing::RepositoryTest;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

WorkspaceRecordInput record(std::string kind, std::string title) {
  WorkspaceRecordInput input;
  input.kind = std::move(kind);
  input.title = std::move(title);
  input.status = "active";
  input.metadata = json::Value::object();
  input.enabled = true;
  return input;
}

WorkspaceRecordInput receipt(std::string id, std::string success_text = "Application submitted") {
  WorkspaceRecordInput input = record("application_receipt", "Receipt");
  input.id = std::move(id);
  input.status = "receipt_verified";
  input.reference = "https://jobs.example.com/apply/confirmation";
  input.metadata = json::Value::object(
      {{"targetId", "t1"},
       {"authority", "greenhouse"},
       {"externalReceiptId", "R-1"},
       {"proofUrl", "https://jobs.example.com/apply/confirmation"},
       {"successText", std::move(success_text)},
       {"receivedAt", "2026-01-05T10:00:00Z"}}
  );
  return input;
}

class WorkspaceRecords : public RepositoryTest {
 protected:
  records::WorkspaceRecord save(const WorkspaceRecordInput& input) {
    auto saved = save_workspace_record(*repository, input);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }
  std::vector<std::string> titles(std::string_view kind) {
    std::vector<std::string> out;
    const auto records = load_records_by_kind(*repository, kind);
    if (!records) throw std::runtime_error(records.error());
    for (const auto& r : *records) out.push_back(r.title);
    return out;
  }
  // Until the clock reads later, so the next save has a later update time.
  void pause() {
    const std::string before = time::now_rfc3339();
    while (time::now_rfc3339() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(WorkspaceRecords, ListsDueFirstLatestDueFirstThenLatestUpdated) {
  auto early = record("goal", "early");
  early.due_at = "2026-02-01T00:00:00Z";
  auto late = record("goal", "late");
  late.due_at = "2026-03-01T00:00:00Z";
  save(record("goal", "undated older"));
  pause();
  save(early);
  save(late);
  save(record("goal", "undated newer"));
  save(record("application", "other kind"));
  EXPECT_EQ(titles("goal"), (std::vector<std::string>{"late", "early", "undated newer", "undated older"}));
}

// Rows saved in one instant tie on every sort key: the list keeps the order
// the database gave when it sorted whole rows, ties included, whether the
// sort spills or not.
TEST_F(WorkspaceRecords, ListOrderIsTheWholeRowOrderTiesIncluded) {
  {
    auto connection = connect();
    auto transaction = sqlite::Transaction::begin(connection).value();
    const std::string now = "2026-04-01T10:00:00.000+00:00";
    for (int i = 0; i < 1200; ++i) {
      auto input = record("goal", "goal " + std::to_string(i));
      if (i % 3 == 0) input.due_at = "2026-05-0" + std::to_string(1 + i % 4) + "T00:00:00Z";
      input.notes = std::string(static_cast<std::size_t>(200 + i % 7 * 600), 'n');
      ASSERT_TRUE(upsert_workspace_record(connection, *repository, input, now, false));
    }
    ASSERT_TRUE(transaction.commit());
  }
  const std::string archived = load_records_by_kind(*repository, "goal").value().at(5).id;
  ASSERT_TRUE(mark_record_archived(*repository, archived));

  auto connection = connect();
  auto whole_rows = connection
                        .prepare(
                            "SELECT id,kind,title,subtitle,status,due_at,reference,private_payload,enabled,"
                            "created_at,updated_at,archived_at FROM workspace_records WHERE kind=?1 AND "
                            "archived_at IS NULL ORDER BY CASE WHEN due_at IS NULL THEN 1 ELSE 0 END,due_at "
                            "DESC,updated_at DESC"
                        )
                        .value();
  ASSERT_TRUE(whole_rows.bind_all("goal"));
  std::vector<std::string> expected;
  while (whole_rows.step().value()) expected.push_back(whole_rows.text(0).value());
  ASSERT_EQ(expected.size(), 1199u);

  const auto records = load_records_by_kind(*repository, "goal").value();
  std::vector<std::string> listed;
  for (const auto& r : records) listed.push_back(r.id);
  EXPECT_EQ(listed, expected);
}

TEST_F(WorkspaceRecords, UnknownKindIsRefusedWithoutTheDatabase) {
  std::filesystem::remove(repository->database_path());
  EXPECT_EQ(load_records_by_kind(*repository, "Application").error(), "unsupported workspace record kind");
}

TEST_F(WorkspaceRecords, SaveTrimsTextsKeepsTagsAndMetadataAndLogs) {
  auto input = record("application", "  Staff engineer \t");
  input.subtitle = " Acme ";
  input.reference = " https://acme.example/jobs/1 ";
  input.notes = "\n note \n";
  input.tags = {" spaced tag ", "b"};
  input.metadata = parse(R"({"z":1,"a":[" keep "]})");
  input.due_at = "2026-03-01 09:30:00+05:30";
  const auto saved = save(input);
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_EQ(saved.title, "Staff engineer");
  EXPECT_EQ(saved.subtitle, "Acme");
  EXPECT_EQ(saved.reference, "https://acme.example/jobs/1");
  EXPECT_EQ(saved.notes, "note");
  EXPECT_EQ(saved.tags, input.tags);
  EXPECT_EQ(saved.metadata, input.metadata);
  EXPECT_EQ(saved.due_at, input.due_at);
  EXPECT_EQ(saved.created_at, saved.updated_at);
  EXPECT_FALSE(saved.archived_at);
  EXPECT_EQ(titles("application"), std::vector<std::string>{"Staff engineer"});
  EXPECT_EQ(load_records_by_kind(*repository, "application").value().front(), saved);
  EXPECT_EQ(
      scalar("SELECT entity_kind||'|'||entity_id||'|'||action||'|'||summary FROM activity_entries"),
      "application|" + saved.id + "|saved|Saved application: Staff engineer"
  );
  EXPECT_EQ(scalar("SELECT instr(private_payload, 'note') FROM workspace_records"), "0");
}

TEST_F(WorkspaceRecords, ResaveKeepsCreationAndBringsArchivedBack) {
  const auto first = save(record("goal", "Run"));
  pause();
  auto again = record("goal", "Run more");
  again.id = first.id;
  ASSERT_TRUE(mark_record_archived(*repository, first.id));
  EXPECT_TRUE(titles("goal").empty());
  const auto second = save(again);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
  EXPECT_FALSE(second.archived_at);
  EXPECT_EQ(titles("goal"), std::vector<std::string>{"Run more"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_entries WHERE action='saved'"), "2");
}

TEST_F(WorkspaceRecords, ValidationFailsBeforeAnyWrite) {
  EXPECT_EQ(save_workspace_record(*repository, record("goal", "   ")).error(), "title must contain 1–160 characters");
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM workspace_records)+(SELECT COUNT(*) FROM activity_entries)"), "0");
}

TEST_F(WorkspaceRecords, StoredReceiptsAreImmutable) {
  ASSERT_TRUE(save_workspace_record(*repository, receipt("r1")));
  EXPECT_EQ(save_workspace_record(*repository, receipt("r1")).error(), "Verified application receipts are immutable")
      << "even an identical save through save_record";

  // Whatever kind the input names, a stored receipt does not change.
  auto disguised = record("application", "Not a receipt");
  disguised.id = "r1";
  EXPECT_EQ(save_workspace_record(*repository, disguised).error(), "Verified application receipts are immutable");

  // A receipt may not take the id of another stored record either.
  const auto goal = save(record("goal", "Goal"));
  EXPECT_EQ(
      save_workspace_record(*repository, receipt(goal.id)).error(), "Verified application receipts are immutable"
  );

  auto connection = connect();
  const auto now = std::string("2026-01-06T00:00:00+00:00");
  const auto identical = upsert_workspace_record(connection, *repository, receipt("r1"), now, true);
  ASSERT_TRUE(identical) << identical.error();
  EXPECT_TRUE(identical->already_stored);
  EXPECT_EQ(identical->record.kind, "application_receipt");
  const auto changed =
      upsert_workspace_record(connection, *repository, receipt("r1", "Thank you for applying"), now, true);
  EXPECT_EQ(changed.error(), "Verified application receipts are immutable");
  EXPECT_EQ(
      upsert_workspace_record(connection, *repository, disguised, now, true).error(),
      "Verified application receipts are immutable"
  );
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_entries WHERE entity_id='r1'"), "1");
  EXPECT_NE(scalar("SELECT updated_at FROM workspace_records WHERE id='r1'"), now);
}

// A target whose claimed submission did not settle leaves "awaiting_execution"
// through save_record only as the transition table allows; the result commit,
// which writes on the caller's connection, is not held to it.
TEST_F(WorkspaceRecords, UnsettledSubmissionLeavesAwaitingOnlyByTheTable) {
  const std::string refused =
      "A target whose submission was started and did not finish can only be marked submitted, needs_human or "
      "temporarily_blocked";
  struct Case {
    std::string kind;
    std::string status;
    bool allowed;
  };
  const Case cases[] = {
      {"application_target", "submitted", true},
      {"application_target", "needs_human", true},
      {"application_target", "temporarily_blocked", true},
      {"application_target", "awaiting_execution", true},  // staying put (reasons compacted, say)
      {"application_target", "qualified", false},
      {"application_target", "prepared", false},
      {"application_target", "discovered", false},
      {"application_target", "receipt_verified", false},
      {"application_target", "Needs_human", false},
      {"application", "saved", false},
  };
  for (const Case& c : cases) {
    auto claimed = record("application_target", "Acme");
    claimed.status = "awaiting_execution";
    const auto stored = save(claimed);
    auto next = record(c.kind, "Acme");
    next.id = stored.id;
    next.status = c.status;
    const auto saved = save_workspace_record(*repository, next);
    EXPECT_EQ(saved ? std::string() : saved.error(), c.allowed ? "" : refused) << c.kind << " " << c.status;
    EXPECT_EQ(
        scalar("SELECT status FROM workspace_records WHERE id='" + stored.id + "'"),
        c.allowed ? c.status : "awaiting_execution"
    ) << c.status;
  }

  // Other kinds and other target states are not held to the table.
  auto goal = record("goal", "Goal");
  goal.status = "awaiting_execution";
  auto moved = save(goal);
  goal.id = moved.id;
  goal.status = "active";
  EXPECT_TRUE(save_workspace_record(*repository, goal));
  auto qualified = record("application_target", "Beta");
  qualified.status = "needs_human";
  const auto target = save(qualified);
  qualified.id = target.id;
  qualified.status = "qualified";
  EXPECT_TRUE(save_workspace_record(*repository, qualified));

  // The result commit's own write moves the claim on.
  auto claimed = record("application_target", "Gamma");
  claimed.status = "awaiting_execution";
  const auto gamma = save(claimed);
  claimed.id = gamma.id;
  claimed.status = "receipt_verified";
  auto connection = connect();
  EXPECT_TRUE(upsert_workspace_record(connection, *repository, claimed, "2026-01-06T00:00:00+00:00", false));
}

TEST_F(WorkspaceRecords, ArchivedReceiptStillBlocks) {
  ASSERT_TRUE(save_workspace_record(*repository, receipt("r1")));
  ASSERT_TRUE(mark_record_archived(*repository, "r1"));
  EXPECT_EQ(save_workspace_record(*repository, receipt("r1")).error(), "Verified application receipts are immutable");
}

TEST_F(WorkspaceRecords, UpsertInsideACallersTransactionRollsBackWhole) {
  {
    auto connection = connect();
    auto transaction = sqlite::Transaction::begin(connection).value();
    ASSERT_TRUE(
        upsert_workspace_record(connection, *repository, record("goal", "Tx"), "2026-01-01T00:00:00+00:00", false)
    );
  }
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM workspace_records)+(SELECT COUNT(*) FROM activity_entries)"), "0");
}

// Only whether it worked.
template <typename T>
Status outcome(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

// A write of the record commands is one transaction: when its activity
// entry cannot be written, the call fails and the row is as it was.
TEST_F(WorkspaceRecords, AWriteWhoseActivityEntryFailsLeavesNothing) {
  const auto goal = save(record("goal", "Kept"));
  records::InterviewInput interview;
  interview.id = "int-1";
  interview.title = "Round";
  interview.company = "Acme";
  interview.role = "Engineer";
  interview.stage = "technical";
  interview.starts_at = "2026-12-20T10:00:00+00:00";
  interview.timezone = "UTC";
  interview.duration_minutes = 45;
  interview.status = "scheduled";
  interview.meeting_url = "https://meet.example.com/r";
  ASSERT_TRUE(upsert_interview(*repository, interview));
  records::ProfileSettingsInput settings;
  settings.profile_name = "Ada";
  ASSERT_TRUE(save_profile_settings(*repository, settings));

  const std::string fingerprint =
      "SELECT (SELECT group_concat(id||title||updated_at||coalesce(archived_at,'-')) FROM workspace_records)||"
      "(SELECT group_concat(id||title||updated_at||coalesce(archived_at,'-')) FROM interviews)||"
      "(SELECT group_concat(profile_name||updated_at) FROM profile_settings)||"
      "(SELECT COUNT(*) FROM activity_entries)";
  const std::string before = scalar(fingerprint);
  exec(
      "CREATE TRIGGER refuse_activity BEFORE INSERT ON activity_entries BEGIN "
      "SELECT RAISE(ABORT, 'activity refused'); END"
  );

  WorkspaceRecordInput changed = record("goal", "Changed");
  changed.id = goal.id;
  records::InterviewInput moved = interview;
  moved.title = "Moved";
  records::ProfileSettingsInput renamed = settings;
  renamed.profile_name = "Grace";
  const struct {
    const char* what;
    std::function<Status()> write;
  } cases[] = {
      {"new record", [&] { return outcome(save_workspace_record(*repository, record("goal", "New"))); }},
      {"changed record", [&] { return outcome(save_workspace_record(*repository, changed)); }},
      {"archived record", [&] { return mark_record_archived(*repository, goal.id); }},
      {"changed interview", [&] { return outcome(upsert_interview(*repository, moved)); }},
      {"archived interview", [&] { return mark_interview_archived(*repository, "int-1"); }},
      {"settings", [&] { return outcome(save_profile_settings(*repository, renamed)); }},
  };
  for (const auto& c : cases) {
    const Status written = c.write();
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), "activity refused") << c.what;
    EXPECT_EQ(scalar(fingerprint), before) << c.what;
  }
}

TEST_F(WorkspaceRecords, LoadByIdFindsArchivedRowsAndFindEnabledSkipsDisabled) {
  const auto goal = save(record("goal", "G"));
  ASSERT_TRUE(mark_record_archived(*repository, goal.id));
  auto connection = connect();
  const auto found = load_record_by_id(connection, *repository, goal.id).value();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->archived_at);
  EXPECT_EQ(found->archived_at, found->updated_at);
  EXPECT_FALSE(load_record_by_id(connection, *repository, "missing").value());

  auto disabled = record("connector", "Off");
  disabled.id = "c1";
  disabled.enabled = false;
  auto enabled = record("connector", "On");
  enabled.id = "c2";
  save(disabled);
  save(enabled);
  const auto connectors = load_records_by_kind(*repository, "connector").value();
  EXPECT_FALSE(find_enabled_record(connectors, "c1"));
  EXPECT_EQ(find_enabled_record(connectors, "c2")->title, "On");
  EXPECT_FALSE(find_enabled_record(connectors, "C2"));
}

TEST_F(WorkspaceRecords, ClaimReadsSeeOnlyActiveRows) {
  auto application = record("application", "Applied");
  application.id = "application-t1";
  save(application);
  auto verified = record("application_target", "Verified");
  verified.status = "receipt_verified";
  verified.reference = "https://jobs.example.com/1";
  for (const char* id : {"t1", "t2", "t3"}) {
    verified.id = id;
    save(verified);
  }
  ASSERT_TRUE(mark_record_archived(*repository, "t3"));
  auto connection = connect();
  EXPECT_TRUE(application_record_exists(connection, "application-t1").value());
  EXPECT_FALSE(application_record_exists(connection, "t1").value()) << "another kind";
  ASSERT_TRUE(mark_record_archived(*repository, "application-t1"));
  EXPECT_FALSE(application_record_exists(connection, "application-t1").value());

  const auto rows = list_verified_target_rows(connection, "t1").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "t2");
  EXPECT_EQ(rows[0].reference, "https://jobs.example.com/1");
  EXPECT_EQ(decrypt_record_payload(*repository, rows[0].private_payload).value().metadata, json::Value::object());
}

TEST_F(WorkspaceRecords, ArchiveTwiceAndUnknownId) {
  const auto goal = save(record("goal", "G"));
  ASSERT_TRUE(mark_record_archived(*repository, goal.id));
  ASSERT_TRUE(mark_record_archived(*repository, goal.id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_entries WHERE action='archived' AND summary='Archived goal'"), "2");
  EXPECT_EQ(mark_record_archived(*repository, "nope").error(), "record not found");
}

TEST_F(WorkspaceRecords, ActivityListNewestFirstWithLimits) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
      "INSERT INTO activity_entries SELECT 'id'||i,'goal','g','saved','s',printf('2026-01-01T00:%02d:%02d+00:00',"
      "i/60,i%60) FROM n"
  );
  EXPECT_EQ(list_activity_entries(*repository, std::nullopt).value().size(), 100u);
  EXPECT_EQ(list_activity_entries(*repository, 0).value().size(), 0u);
  EXPECT_EQ(list_activity_entries(*repository, 65535).value().size(), 500u);
  const auto three = list_activity_entries(*repository, 3).value();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].id, "id600");
  EXPECT_EQ(three[2].id, "id598");
}

TEST_F(WorkspaceRecords, AutomationActivityChecksInOrder) {
  struct Case {
    std::string id, action, summary, message;
  } cases[] = {
      {"  ", "bogus", "", "automation id is invalid"},
      {std::string(129, 'a'), "started", "x", "automation id is invalid"},
      {"auto-1", "Started", "x", "unsupported sync activity action"},
      {"auto-1", "started", " \t\n\u3000 ", "sync activity summary must contain 1–500 characters"},
      {"auto-1", "started", std::string(501, 'x'), "sync activity summary must contain 1–500 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_automation_activity(*repository, c.id, c.action, c.summary).error(), c.message) << c.id;
  }
  const std::string id128(128, 'a');
  const auto entry = record_automation_activity(
      *repository, " " + id128.substr(1), "source_completed", "  Scanned\t\t12 \n messages\xC2\xA0today  "
  );
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->entity_kind, "automation");
  EXPECT_EQ(entry->entity_id, " " + id128.substr(1)) << "stored as received";
  EXPECT_EQ(entry->summary, "Scanned 12 messages today");
  EXPECT_EQ(list_activity_entries(*repository, 1).value().front(), *entry);
}

TEST_F(WorkspaceRecords, VerifiedMigrationNeverFailsASave) {
  exec(
      "INSERT INTO managed_migrations VALUES ('m1','w1','cloud_roundtrip_verified','s','m','{}',"
      "'2026-01-01T00:00:00+00:00','2026-01-01T00:00:00+00:00')"
  );
  const auto goal = save(record("goal", "G"));
  ASSERT_TRUE(mark_record_archived(*repository, goal.id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_sync_outbox"), "0");
  auto connection = connect();
  // The workspace has no key here: queueing fails, the saves above stood.
  EXPECT_EQ(
      enqueue_managed_sync(connection, *repository, "goal", goal.id, "upsert", json::Value::object()).error(),
      "managed workspace key is missing"
  );
}

TEST_F(WorkspaceRecords, BrokenOperationLockFailsEveryOperationForEver) {
  try {
    auto guard = repository->lock_operation().value();
    throw std::runtime_error("operation ended abnormally");
  } catch (const std::runtime_error&) {
  }
  records::InterviewInput interview;
  const std::string broken = "repository lock failed";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load_records_by_kind(*repository, "goal").error(), broken);
    EXPECT_EQ(save_workspace_record(*repository, record("goal", "G")).error(), broken);
    EXPECT_EQ(mark_record_archived(*repository, "x").error(), broken);
    EXPECT_EQ(record_automation_activity(*repository, "a", "started", "s").error(), broken);
    EXPECT_EQ(load_interviews(*repository).error(), broken);
    EXPECT_EQ(mark_interview_archived(*repository, "x").error(), broken);
    EXPECT_EQ(save_profile_settings(*repository, {}).error(), broken);
    EXPECT_EQ(collect_notifications(*repository).error(), broken);
  }
  EXPECT_TRUE(list_activity_entries(*repository, 5)) << "the lock-free reads still answer";
  EXPECT_TRUE(load_profile_settings(*repository));
}

}  // namespace
}  // namespace tovrin::repository
