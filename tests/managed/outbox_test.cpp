#include <gtest/gtest.h>

#include "common/crypto.h"
#include "managed/outbox.h"
#include "repository/interviews.h"
#include "repository/key_ring.h"
#include "repository/managed_envelope.h"
#include "repository/managed_sync.h"
#include "repository/test_support.h"
#include "harness/memory_secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::managed {
namespace {

using namespace tovrin::repository;

const std::string kMigration = "5f0c8a52-6a0e-4e8e-9f7e-0d5c1c7f2a11";
const std::string kOlder = "1b7c1f8e-9c3d-4a57-8f0e-2d6a4c9b3e22";
const std::string kWorkspace = "ws-1";

class ManagedOutbox : public testing::RepositoryTest {
 protected:
  void add_migration(
      const std::string& id, const std::string& phase, const std::string& created_at,
      const std::string& workspace = kWorkspace
  ) {
    exec(
        "INSERT INTO managed_migrations VALUES ('" + id + "','" + workspace + "','" + phase +
        "','/s/snap','/s/manifest','{}','" + created_at + "',NULL)"
    );
  }
  records::WorkspaceRecordInput goal(std::string title) {
    records::WorkspaceRecordInput in;
    in.id = "goal-1";
    in.kind = "goal";
    in.title = std::move(title);
    in.status = "active";
    in.metadata = json::Value::object();
    in.enabled = true;
    return in;
  }
  std::vector<std::string> queued() {
    auto connection = connect();
    auto rows = connection.prepare(
        "SELECT migration_id||':'||entity_kind||':'||record_id||':'||revision||':'||operation FROM managed_sync_outbox "
        "ORDER BY created_at,revision"
    );
    std::vector<std::string> out;
    while (*rows->step()) out.push_back(*rows->text(0));
    return out;
  }
};

TEST_F(ManagedOutbox, SealingBindsTheEnvelopeToItsName) {
  const json::Value a = json::Value::object({{"b", 1}, {"a", json::Value::array({"x"})}});
  json::Value b = json::Value::object();
  b["a"] = json::Value::array({"x"});
  b["b"] = 1;
  const auto first = encrypt_managed_envelope(*repository, kWorkspace, "goal", "g-1", 2, a);
  const auto second = encrypt_managed_envelope(*repository, kWorkspace, "goal", "g-1", 2, b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->envelope.content_hash, crypto::sha256_hex(R"({"a":["x"],"b":1})"));
  EXPECT_EQ(first->envelope.content_hash, second->envelope.content_hash);
  EXPECT_NE(first->envelope.nonce, second->envelope.nonce);
  EXPECT_NE(first->envelope.ciphertext, second->envelope.ciphertext);
  EXPECT_EQ(first->envelope.nonce.size(), 16u);
  EXPECT_EQ(
      json::to_text(first->proof),
      R"({"entityKind":"goal","recordId":"g-1","revision":2,"contentHash":")" + first->envelope.content_hash + R"("})"
  );
  EXPECT_EQ(open_managed_envelope(*repository, kWorkspace, first->envelope).value(), R"({"a":["x"],"b":1})");

  ManagedEnvelope moved = first->envelope;
  moved.revision = 3;
  EXPECT_FALSE(open_managed_envelope(*repository, kWorkspace, moved));
  moved = first->envelope;
  moved.entity_kind = "goals";
  EXPECT_FALSE(open_managed_envelope(*repository, kWorkspace, moved));
  // Another spelling of the workspace is another workspace, with its own key.
  ASSERT_TRUE(load_workspace_key(*repository, "WS-1"));
  EXPECT_FALSE(open_managed_envelope(*repository, "WS-1", first->envelope));

  const std::string stored = managed_envelope_json(first->envelope);
  EXPECT_TRUE(stored.starts_with(
      R"({"schemaVersion":1,"entityKind":"goal","recordId":"g-1","revision":2,"keyVersion":1,"nonce":")"
  ));
  EXPECT_EQ(read_managed_envelope(stored).value(), first->envelope);
}

TEST_F(ManagedOutbox, EnvelopeReaderIsStrict) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"schemaVersion":1,"entityKind":"g","recordId":"r","revision":2,"keyVersion":1,"nonce":"n","ciphertext":"c"})",
       "missing field `contentHash` at line 1 column 108"},
      {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 20"},
      {R"({"revision":1,"revision":2})", "duplicate field `revision` at line 1 column 25"},
      {"7", "invalid type: integer `7`, expected struct ManagedEnvelope at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_managed_envelope(c.text).error(), c.expected) << c.text;
}

TEST_F(ManagedOutbox, WritesQueueRevisionsForTheLatestVerifiedMigration) {
  ASSERT_TRUE(save_workspace_record(*repository, goal("Before any migration")));
  EXPECT_TRUE(queued().empty());

  ASSERT_TRUE(load_workspace_key(*repository, kWorkspace));
  add_migration(kMigration, "cloud_roundtrip_verified", "2026-12-01T00:00:00+00:00");
  // A newer migration that was rolled back does not stop the queueing.
  add_migration(kOlder, "rolled_back", "2026-12-02T00:00:00+00:00");
  ASSERT_TRUE(save_workspace_record(*repository, goal("First save")));
  ASSERT_TRUE(save_workspace_record(*repository, goal("Changed")));
  ASSERT_TRUE(mark_record_archived(*repository, "goal-1"));
  EXPECT_EQ(
      queued(), (std::vector<std::string>{
                    kMigration + ":goal:goal-1:2:upsert", kMigration + ":goal:goal-1:3:upsert",
                    kMigration + ":goal:goal-1:4:archive"})
  );

  // The same document again queues nothing.
  auto connection = connect();
  const json::Value document = json::Value::object({{"id", "x"}});
  EXPECT_TRUE(enqueue_managed_sync(connection, *repository, "goal", "x", "upsert", document).value());
  EXPECT_FALSE(enqueue_managed_sync(connection, *repository, "goal", "x", "upsert", document).value());

  const auto rows = read_sync_outbox(*repository, kMigration).value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].operation, "upsert");
  EXPECT_EQ(
      open_managed_envelope(*repository, kWorkspace, rows[0].envelope).value().find("First save") != std::string::npos,
      true
  );
  EXPECT_TRUE(read_sync_outbox(*repository, kOlder).value().empty());
}

// Between its preparation and its verification, the latest migration takes
// the writes, so its upload sends them; a rolled-back one takes none.
TEST_F(ManagedOutbox, AMigrationNotYetVerifiedTakesTheWritesMadeSinceItsPreparation) {
  ASSERT_TRUE(load_workspace_key(*repository, kWorkspace));
  const std::string newest = "0d9e5a7c-3b1f-4c2e-8a6d-9f4b2e7c1a33";
  add_migration(kMigration, "cloud_roundtrip_verified", "2026-12-01T00:00:00+00:00");
  const struct {
    const char* phase;
    const std::string* takes;
  } cases[] = {
      {"prepared", &newest},
      {"local_export_verified", &newest},
      {"cloud_roundtrip_verified", &newest},
      {"rolled_back", &kMigration},
  };
  int title = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM managed_sync_outbox");
    exec("DELETE FROM managed_migrations WHERE migration_id='" + newest + "'");
    add_migration(newest, c.phase, "2026-12-05T00:00:00+00:00");
    ASSERT_TRUE(save_workspace_record(*repository, goal("Save " + std::to_string(++title))));
    EXPECT_EQ(queued(), (std::vector<std::string>{*c.takes + ":goal:goal-1:2:upsert"})) << c.phase;
  }
  // The first revision queued follows the migration's own copy.
  exec("DELETE FROM managed_sync_outbox");
  exec("UPDATE managed_migrations SET phase='local_export_verified' WHERE migration_id='" + newest + "'");
  exec("INSERT INTO managed_migration_outbox VALUES ('" + newest + "','goal-1','goal',4,'{}','h',NULL)");
  ASSERT_TRUE(save_workspace_record(*repository, goal("Above the sealed copy")));
  EXPECT_EQ(queued(), (std::vector<std::string>{newest + ":goal:goal-1:5:upsert"}));
}

// A workspace whose key is gone from the store never gets a new one here:
// the save stands, nothing is queued.
TEST_F(ManagedOutbox, AMissingWorkspaceKeyQueuesNothingAndTheSaveStands) {
  add_migration(kMigration, "cloud_roundtrip_verified", "2026-12-01T00:00:00+00:00", "ws-without-key");
  ASSERT_TRUE(save_workspace_record(*repository, goal("Kept locally")));
  EXPECT_EQ(scalar("SELECT count(*) FROM workspace_records"), "1");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(repository->unqueued_sync_count(), 1u);
  auto connection = connect();
  EXPECT_EQ(
      enqueue_managed_sync(connection, *repository, "goal", "x", "upsert", json::Value::object()).error(),
      "managed workspace key is missing"
  );
}

TEST_F(ManagedOutbox, OutboxReadsMarksAndStatus) {
  EXPECT_EQ(load_managed_migration_status(*repository).value(), std::nullopt);
  EXPECT_EQ(read_migration_outbox(*repository, "not-a-uuid").error(), "migration identifier must be a UUID");
  add_migration(kOlder, "rolled_back", "2026-11-01T00:00:00+00:00");
  add_migration(kMigration, "local_export_verified", "2026-12-01T00:00:00+00:00");
  auto status = load_managed_migration_status(*repository).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(
      json::to_text(*status),
      R"({"migrationId":")" + kMigration +
          R"(","workspaceId":"ws-1","phase":"local_export_verified",)"
          R"("snapshotFile":"/s/snap","manifestFile":"/s/manifest","recordCount":0,"pendingEnvelopes":0,)"
          R"("createdAt":"2026-12-01T00:00:00+00:00","verifiedAt":null})"
  );

  const auto sealed = encrypt_managed_envelope(*repository, kWorkspace, "goal", "g-1", 1, json::Value::object());
  ASSERT_TRUE(sealed);
  const std::string stored = managed_envelope_json(sealed->envelope);
  for (const std::string& migration : {kMigration, kOlder}) {
    exec("INSERT INTO managed_migration_outbox VALUES ('" + migration + "','g-1','goal',1,'" + stored + "','h',NULL)");
    exec(
        "INSERT INTO managed_sync_outbox VALUES ('" + migration + "','ws-1','g-1','goal',2,'upsert','" + stored +
        "','h',NULL,'2026-12-03T00:00:00+00:00')"
    );
  }
  exec("INSERT INTO managed_migration_outbox VALUES ('" + kMigration + "','g-2','goal',1,'" + stored + "','h',NULL)");
  EXPECT_EQ(load_managed_migration_status(*repository).value()->pending_envelopes, 2u);

  EXPECT_EQ(
      mark_migration_envelope_uploaded(*repository, kMigration, "g-1", 1, 0).error(),
      "managed sequence must be positive"
  );
  EXPECT_EQ(
      mark_migration_envelope_uploaded(*repository, kMigration, "g-9", 1, 5).error(),
      "managed migration envelope was not found"
  );
  ASSERT_TRUE(mark_migration_envelope_uploaded(*repository, kMigration, "g-1", 1, 5));
  status = load_managed_migration_status(*repository).value();
  EXPECT_EQ(status->record_count, 2u);
  EXPECT_EQ(status->pending_envelopes, 1u);
  EXPECT_EQ(read_migration_outbox(*repository, kMigration).value()[0].uploaded_sequence, 5);

  EXPECT_EQ(
      mark_sync_envelope_uploaded(*repository, kMigration, "goal", "g-1", 2, -1).error(),
      "managed sequence must be positive"
  );
  EXPECT_EQ(
      mark_sync_envelope_uploaded(*repository, kMigration, "goal", "g-1", 3, 7).error(),
      "managed sync envelope was not found"
  );
  ASSERT_TRUE(mark_sync_envelope_uploaded(*repository, kMigration, "goal", "g-1", 2, 7));
  // Only the named migration's row of a shared triple is marked.
  EXPECT_EQ(read_sync_outbox(*repository, kMigration).value()[0].uploaded_sequence, 7);
  EXPECT_EQ(read_sync_outbox(*repository, kOlder).value()[0].uploaded_sequence, std::nullopt);

  exec("UPDATE managed_migration_outbox SET envelope_json='{\"schemaVersion\":1}' WHERE record_id='g-2'");
  EXPECT_EQ(
      read_migration_outbox(*repository, kMigration).error(),
      "stored managed envelope is invalid: missing field `entityKind` at line 1 column 19"
  );
  exec("UPDATE managed_sync_outbox SET envelope_json='{\"schemaVersion\":1}' WHERE migration_id='" + kOlder + "'");
  EXPECT_EQ(read_sync_outbox(*repository, kOlder).error(), "missing field `entityKind` at line 1 column 19");
}

}  // namespace
}  // namespace tovrin::managed
