// Rolling the latest migration back, and migrating the same workspace again.
#include <fstream>
#include <shared_mutex>

#include "common/regular_file.h"
#include "harness/fake_http_server.h"
#include "managed/migration_support.h"
#include "repository/maintenance_lock.h"

namespace tovrin::managed::testing {
namespace {

using tovrin::testing::RecordedRequest;
using tovrin::testing::scripted_reply;
using tovrin::testing::ScriptedReply;

class MigrationRollback : public MigrationTest {
 protected:
  std::filesystem::path kept(const std::string& migration_id) {
    return kept_database_path(repository->database_path(), migration_id);
  }
  // The workspace as the tests see it: every record's id, archived ones included.
  std::string workspace() {
    return scalar("SELECT coalesce(group_concat(id),'') FROM (SELECT id FROM workspace_records ORDER BY id)");
  }
  std::string database_hash() {
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return sha256_regular_file(repository->database_path()).value();
  }
};

TEST_F(MigrationRollback, WithoutAMigrationThereIsNothingToRollBack) {
  EXPECT_EQ(load_managed_migration_status(*repository).value(), std::nullopt);
  EXPECT_EQ(rollback_managed_migration(*repository, kWorkspace).error(), "migration was not found");
  EXPECT_EQ(rollback_managed_migration(*repository, "m-1").error(), "migration identifier must be a UUID");
}

TEST_F(MigrationRollback, RestoresTheSnapshotAndKeepsTheLaterDatabase) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus local = prepare();
  const auto verified = upload(local.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  save_record("goal", "goal-2", "Written after the preparation");
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM managed_sync_outbox"), "1");

  const auto rolled = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_TRUE(rolled) << rolled.error();
  ManagedMigrationStatus expected = *verified;
  expected.phase = "rolled_back";
  expected.pending_envelopes = 0;
  EXPECT_EQ(*rolled, expected);

  EXPECT_EQ(workspace(), "goal-1");
  EXPECT_EQ(scalar_in(kept(local.migration_id), "SELECT group_concat(id) FROM workspace_records"), "goal-1,goal-2");
  EXPECT_EQ(scalar_in(kept(local.migration_id), "PRAGMA integrity_check"), "ok");
  const auto status = load_managed_migration_status(*repository).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, "rolled_back");
  EXPECT_EQ(status->record_count, 0u);
  EXPECT_EQ(status->pending_envelopes, 0u);
  EXPECT_EQ(status->created_at, local.created_at);
  EXPECT_NE(status->verified_at, verified->verified_at);
  EXPECT_EQ(
      scalar("SELECT manifest_json FROM managed_migrations"),
      json::to_text(records::parse_migration_manifest(read_regular_file(local.manifest_file, 1 << 20).value()).value())
  );

  for (const auto& path :
       {std::filesystem::path(local.snapshot_file), std::filesystem::path(local.manifest_file),
        kept(local.migration_id)}) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(downgrade_staging_path(repository->database_path())));
  EXPECT_FALSE(std::filesystem::exists(repository->database_path().string() + "-wal"));

  // Writes no longer queue envelopes for the rolled-back migration.
  save_record("goal", "goal-3", "After the rollback");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_sync_outbox"), "0");
  EXPECT_EQ(upload(local.migration_id).error(), "managed migration is not active on this device");

  // A second rollback would need the kept name again: refused by the
  // migration's own state before anything is copied, the first kept
  // database untouched.
  const std::string kept_hash = sha256_regular_file(kept(local.migration_id)).value();
  const auto second = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "managed migration is not active on this device");
  EXPECT_EQ(sha256_regular_file(kept(local.migration_id)).value(), kept_hash);
  EXPECT_FALSE(std::filesystem::exists(downgrade_staging_path(repository->database_path())));
  EXPECT_EQ(workspace(), "goal-1,goal-3");
}

TEST_F(MigrationRollback, RefusesAnythingButTheLatestAndAnUnchangedSnapshotOfItsManifest) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus older = prepare();
  const ManagedMigrationStatus latest = prepare();
  save_record("goal", "goal-2", "Later");
  EXPECT_EQ(
      rollback_managed_migration(*repository, older.migration_id).error(),
      "only the latest local migration can be rolled back"
  );
  // Another spelling of the same id is not the same text.
  std::string upper = latest.migration_id;
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  EXPECT_EQ(
      rollback_managed_migration(*repository, upper).error(), "only the latest local migration can be rolled back"
  );

  const std::string manifest = read_regular_file(latest.manifest_file, 1 << 20).value();
  const std::string snapshot = read_regular_file(latest.snapshot_file, 1 << 30).value();
  const auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const std::string before = database_hash();
  const struct {
    const char* what;
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"snapshot byte",
       [&] {
         std::string b = snapshot;
         b[b.size() / 2] ^= 1;
         write(latest.snapshot_file, b);
       },
       "downgrade snapshot hash does not match the signed manifest"},
      {"snapshot gone", [&] { std::filesystem::remove(latest.snapshot_file); },
       "could not read downgrade snapshot: No such file or directory"},
      {"manifest of another workspace",
       [&] {
         std::string m = manifest;
         m.replace(m.find(kWorkspace), kWorkspace.size(), "00000000-0000-4000-8000-000000000000");
         write(latest.manifest_file, m);
       },
       "migration manifest does not match the active migration"},
      {"manifest of another migration",
       [&] {
         std::string m = manifest;
         m.replace(m.find(latest.migration_id), latest.migration_id.size(), older.migration_id);
         write(latest.manifest_file, m);
       },
       "migration manifest does not match the active migration"},
      {"manifest unreadable", [&] { write(latest.manifest_file, "{\"migrationId\":1}"); },
       "migration manifest is invalid: invalid type: integer `1`, expected a string at line 1 column 16"},
      {"manifest gone", [&] { std::filesystem::remove(latest.manifest_file); },
       "could not read migration manifest: No such file or directory"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(rollback_managed_migration(*repository, latest.migration_id).error(), c.expected) << c.what;
    write(latest.manifest_file, manifest);
    write(latest.snapshot_file, snapshot);
  }
  EXPECT_EQ(database_hash(), before);
  EXPECT_EQ(workspace(), "goal-1,goal-2");
  EXPECT_FALSE(std::filesystem::exists(kept(latest.migration_id)));
  EXPECT_FALSE(std::filesystem::exists(downgrade_staging_path(repository->database_path())));
}

TEST_F(MigrationRollback, RefusedWhileAnythingElseHoldsTheDatabase) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus local = prepare();
  save_record("goal", "goal-2", "Later");

  // Another program under the maintenance lock (as the reconciliation tool runs).
  {
    const auto other = MaintenanceLock::acquire(repository->database_path());
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(
        rollback_managed_migration(*repository, local.migration_id).error(),
        "another program is using the workspace database; try the rollback again when it has finished"
    );
  }
  // An upload in flight: the rollback is asked while the service answers it.
  std::optional<Result<ManagedMigrationStatus>> during;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "PUT" && !during) during = rollback_managed_migration(*repository, local.migration_id);
    return std::nullopt;
  });
  ASSERT_TRUE(upload(local.migration_id));
  ASSERT_TRUE(during);
  EXPECT_EQ(during->error(), "a managed upload is running; try the rollback again when it has finished");
  service.set_interceptor(nullptr);

  // An open read of an older state keeps a later write in the write-ahead
  // log, where renaming the files would lose it from the kept copy.
  {
    auto reader = connect(repository->database_path());
    ASSERT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM workspace_records;"));
    save_record("goal", "goal-3", "Written while a read is open");
    EXPECT_EQ(
        rollback_managed_migration(*repository, local.migration_id).error(),
        "workspace database is busy; try the rollback again"
    );
    ASSERT_TRUE(reader.exec("COMMIT"));
  }
  EXPECT_EQ(workspace(), "goal-1,goal-2,goal-3");
  EXPECT_FALSE(std::filesystem::exists(downgrade_staging_path(repository->database_path())));
  EXPECT_FALSE(std::filesystem::exists(kept(local.migration_id)));

  ASSERT_TRUE(rollback_managed_migration(*repository, local.migration_id));
  EXPECT_EQ(workspace(), "goal-1");
}

TEST_F(MigrationRollback, AKeptNameThatIsTheDatabaseItselfCountsAsKept) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus local = prepare();
  save_record("goal", "goal-2", "Later");
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // What an attempt killed right after keeping the database leaves.
  ASSERT_EQ(::link(repository->database_path().c_str(), kept(local.migration_id).c_str()), 0);
  const auto rolled = rollback_managed_migration(*repository, local.migration_id);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(workspace(), "goal-1");
  EXPECT_EQ(scalar_in(kept(local.migration_id), "SELECT group_concat(id) FROM workspace_records"), "goal-1,goal-2");
}

class MigratingAgain : public MigrationTest {};

TEST_F(MigratingAgain, AfterARollbackTheSameWorkspaceVerifiesAgain) {
  save_record("goal", "goal-1", "Ship");
  save_record("assessment", "note-1", "Plan");
  const ManagedMigrationStatus first = prepare();
  ASSERT_TRUE(upload(first.migration_id));
  ASSERT_TRUE(rollback_managed_migration(*repository, first.migration_id));
  save_record("goal", "goal-1", "Ship again");
  save_record("goal", "goal-2", "New");

  const ManagedMigrationStatus second = prepare();
  const auto verified = upload(second.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->phase, "cloud_roundtrip_verified");
  // Entities the service held were sealed again above what it holds.
  EXPECT_EQ(
      scalar(
          "SELECT group_concat(record_id||':'||revision) FROM (SELECT record_id,revision FROM "
          "managed_migration_outbox WHERE migration_id='" +
          second.migration_id + "' ORDER BY record_id)"
      ),
      "goal-1:2,goal-2:1,note-1:2"
  );
  // Later saves follow the sealed revision.
  save_record("assessment", "note-1", "Plan again");
  EXPECT_EQ(scalar("SELECT revision FROM managed_sync_outbox"), "3");
  EXPECT_TRUE(upload(second.migration_id));
}

TEST_F(MigratingAgain, APreparationThatCanAskTheServiceSealsAboveItAtOnce) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus first = prepare();
  ASSERT_TRUE(upload(first.migration_id));
  ASSERT_TRUE(rollback_managed_migration(*repository, first.migration_id));
  records::WorkspaceRecordInput connector;
  connector.id = kConnector;
  connector.kind = "connector";
  connector.title = "Managed workspace";
  connector.status = "connected";
  connector.reference = service.base_url();
  connector.metadata = json::Value::object({{"connectorType", "tovrin-cloud"}});
  connector.enabled = true;
  ASSERT_TRUE(save_workspace_record(*repository, connector));

  const RemoteRevisions remote = read_service_revisions(*repository, access, kWorkspace).value();
  EXPECT_EQ(remote, (RemoteRevisions{{{"goal", "goal-1"}, 1}}));
  EXPECT_EQ(
      read_service_revisions(*repository, access, "00000000-0000-4000-8000-000000000000").value(), RemoteRevisions{}
  ) << "a session of another workspace tells nothing";
  const ManagedMigrationStatus second = prepare(remote);
  EXPECT_NE(
      read_regular_file(second.manifest_file, 1 << 20)->find("\"recordId\": \"goal-1\",\n      \"revision\": 2"),
      std::string::npos
  );
  const std::size_t puts_before = requests("PUT");
  ASSERT_TRUE(upload(second.migration_id));
  EXPECT_EQ(requests("PUT") - puts_before, 2u) << "each envelope once: nothing refused, nothing sealed again";
}

// A save between the second preparation and its upload was queued above the
// migration's own copy; when the upload seals that copy above what the
// first migration left on the service, the queued save moves above it too.
TEST_F(MigratingAgain, ASaveBeforeTheSecondUploadLandsAboveWhatTheServiceHolds) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus first = prepare();
  ASSERT_TRUE(upload(first.migration_id));
  save_record("goal", "goal-1", "Ship twice");
  ASSERT_TRUE(upload(first.migration_id));
  ASSERT_TRUE(rollback_managed_migration(*repository, first.migration_id));

  const ManagedMigrationStatus second = prepare();
  save_record("goal", "goal-1", "Ship three times");
  EXPECT_EQ(scalar("SELECT revision FROM managed_sync_outbox WHERE migration_id='" + second.migration_id + "'"), "2");
  const auto verified = upload(second.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(
      scalar("SELECT revision FROM managed_migration_outbox WHERE migration_id='" + second.migration_id + "'"), "3"
  );
  EXPECT_EQ(
      scalar(
          "SELECT revision||':'||(uploaded_sequence IS NOT NULL) FROM managed_sync_outbox WHERE "
          "migration_id='" +
          second.migration_id + "'"
      ),
      "4:1"
  );
  const auto stored = service.envelopes(kWorkspace);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.back().revision, 4);
  EXPECT_EQ(
      stored.back().ciphertext, read_sync_outbox(*repository, second.migration_id).value().at(0).envelope.ciphertext
  );
  // The next save follows it.
  save_record("goal", "goal-1", "Ship four times");
  EXPECT_EQ(
      scalar("SELECT MAX(revision) FROM managed_sync_outbox WHERE migration_id='" + second.migration_id + "'"), "5"
  );
  EXPECT_TRUE(upload(second.migration_id));
}

TEST_F(MigratingAgain, APartialEarlierUploadThenANewMigrationVerifies) {
  save_record("goal", "goal-1", "Ship");
  save_record("goal", "goal-2", "Sail");
  save_record("assessment", "note-1", "Plan");
  const ManagedMigrationStatus first = prepare();
  int put = 0;
  service.set_interceptor([&](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    if (request.method == "PUT" && ++put == 2) return scripted_reply(500, "{}");
    return std::nullopt;
  });
  ASSERT_FALSE(upload(first.migration_id));
  service.set_interceptor(nullptr);
  EXPECT_EQ(service.envelopes(kWorkspace).size(), 1u);

  const ManagedMigrationStatus second = prepare();
  const auto verified = upload(second.migration_id);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(
      scalar(
          "SELECT group_concat(record_id||':'||revision) FROM (SELECT record_id,revision FROM "
          "managed_migration_outbox WHERE migration_id='" +
          second.migration_id + "' ORDER BY record_id)"
      ),
      "goal-1:1,goal-2:1,note-1:2"
  );
}

}  // namespace
}  // namespace tovrin::managed::testing
