// Preparing a managed migration over a real workspace and the real Secret
// Service: the snapshot, the manifest, the sealed outbox and the local check.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "common/json/reader.h"
#include "common/regular_file.h"
#include "managed/migration_support.h"
#include "records/documents.h"

namespace tovrin::managed::testing {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class MigrationPrepare : public MigrationTest {
 protected:
  records::MigrationManifest manifest_of(const ManagedMigrationStatus& status) {
    auto manifest = records::parse_migration_manifest(file_text(status.manifest_file));
    if (!manifest) throw std::runtime_error(manifest.error());
    return *manifest;
  }
  std::vector<ManagedEnvelope> outbox(const std::string& migration_id) {
    std::vector<ManagedEnvelope> out;
    const auto rows = read_migration_outbox(*repository, migration_id);
    for (const auto& row : rows.value()) out.push_back(row.envelope);
    return out;
  }
};

TEST(MigrationManifestText, IsPrettyWithTwoSpacesAndReadsBack) {
  records::MigrationManifest manifest;
  manifest.migration_id = "0b1c2d3e-0000-4000-8000-000000000001";
  manifest.workspace_id = "{7D444840-9DC0-41C6-9A2E-5CB0A2C8F2B1}";
  manifest.schema_version = 1;
  manifest.key_version = 1;
  manifest.snapshot_sha256 = "ab12";
  manifest.snapshot_file = "/data/a \"b\" {c}, [d]: e\\f";
  manifest.record_counts = {{"goal", 2}, {"interview", 1}};
  manifest.records = {{"goal", "g-1", 1, "h1"}, {"goal", "g-2", 3, "h2"}, {"interview", "i,{}", 1, "h3"}};
  manifest.created_at = "2026-12-14T10:00:00.5+00:00";
  const std::string expected = R"({
  "migrationId": "0b1c2d3e-0000-4000-8000-000000000001",
  "workspaceId": "{7D444840-9DC0-41C6-9A2E-5CB0A2C8F2B1}",
  "schemaVersion": 1,
  "keyVersion": 1,
  "snapshotSha256": "ab12",
  "snapshotFile": "/data/a \"b\" {c}, [d]: e\\f",
  "recordCounts": {
    "goal": 2,
    "interview": 1
  },
  "records": [
    {
      "entityKind": "goal",
      "recordId": "g-1",
      "revision": 1,
      "contentHash": "h1"
    },
    {
      "entityKind": "goal",
      "recordId": "g-2",
      "revision": 3,
      "contentHash": "h2"
    },
    {
      "entityKind": "interview",
      "recordId": "i,{}",
      "revision": 1,
      "contentHash": "h3"
    }
  ],
  "createdAt": "2026-12-14T10:00:00.5+00:00"
})";
  EXPECT_EQ(write_migration_manifest(manifest), expected);
  EXPECT_EQ(records::parse_migration_manifest(expected).value(), manifest);

  manifest.record_counts.clear();
  manifest.records.clear();
  const std::string empty = write_migration_manifest(manifest);
  EXPECT_NE(empty.find("\n  \"recordCounts\": {},\n  \"records\": [],\n"), std::string::npos) << empty;
  EXPECT_EQ(records::parse_migration_manifest(empty).value(), manifest);
}

TEST_F(MigrationPrepare, EmptyWorkspaceGivesAnEmptyVerifiedMigration) {
  const ManagedMigrationStatus status = prepare();
  EXPECT_EQ(status.phase, "local_export_verified");
  EXPECT_EQ(status.record_count, 0u);
  EXPECT_EQ(status.pending_envelopes, 0u);
  EXPECT_EQ(status.workspace_id, kWorkspace);
  EXPECT_EQ(
      status.snapshot_file, (migrations_dir() / ("tovrin-pre-managed-" + status.migration_id + ".sqlite3")).string()
  );
  EXPECT_EQ(status.manifest_file, (migrations_dir() / ("tovrin-migration-" + status.migration_id + ".json")).string());
  EXPECT_EQ(load_managed_migration_status(*repository).value(), status);

  const std::string text = file_text(status.manifest_file);
  EXPECT_EQ(text, scalar("SELECT manifest_json FROM managed_migrations"));
  EXPECT_NE(text.find("\"recordCounts\": {},\n  \"records\": [],"), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  const records::MigrationManifest manifest = manifest_of(status);
  EXPECT_EQ(write_migration_manifest(manifest), text);
  EXPECT_EQ(manifest.snapshot_sha256, sha256_regular_file(status.snapshot_file).value());
  EXPECT_EQ(manifest.created_at, status.created_at);
  EXPECT_EQ(manifest.schema_version, 1);
  EXPECT_EQ(manifest.key_version, 1);

  // Private from the first moment, and nothing left half-written.
  EXPECT_EQ(mode_of(migrations_dir()), 0700u);
  EXPECT_EQ(mode_of(status.snapshot_file), 0600u);
  EXPECT_EQ(mode_of(status.manifest_file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(migrations_dir() / ("tovrin-migration-" + status.migration_id + ".json.tmp")));
  // The snapshot is a whole database of the workspace.
  EXPECT_EQ(scalar_in(status.snapshot_file, "PRAGMA integrity_check"), "ok");
}

TEST_F(MigrationPrepare, SealsEveryEntityArchivedOnesIncludedAndSortsTheProofs) {
  fill_workspace();
  const ManagedMigrationStatus status = prepare();
  EXPECT_EQ(status.record_count, 6u);
  EXPECT_EQ(status.pending_envelopes, 6u);
  const records::MigrationManifest manifest = manifest_of(status);
  const std::map<std::string, std::uint64_t> counts = {
      {"connector", 1}, {"goal", 2}, {"interview", 2}, {"profile_settings", 1}};
  EXPECT_EQ(manifest.record_counts, counts);
  std::vector<std::string> proofs;
  for (const auto& proof : manifest.records) {
    proofs.push_back(proof.entity_kind + ":" + proof.record_id + ":" + std::to_string(proof.revision));
  }
  EXPECT_EQ(
      proofs, (std::vector<std::string>{
                  "connector:conn-1:1", "goal:goal-0:1", "goal:goal-1:1", "interview:int-a:1", "interview:int-b:1",
                  "profile_settings:profile:1"})
  );
  EXPECT_EQ(manifest.snapshot_sha256, sha256_regular_file(status.snapshot_file).value());

  // Each envelope opens to the migration's own shape, private part included.
  std::map<std::string, json::Value> opened;
  for (const ManagedEnvelope& envelope : outbox(status.migration_id)) {
    const std::string plaintext = open_managed_envelope(*repository, kWorkspace, envelope).value();
    opened[envelope.record_id] = json::parse(plaintext).value();
    EXPECT_EQ(envelope.content_hash, crypto::sha256_hex(plaintext));
  }
  const json::Value& archived = opened.at("int-b");
  EXPECT_EQ(archived.at("title"), "Second round");
  EXPECT_EQ(archived.at("durationMinutes"), 45);
  EXPECT_EQ(archived.at("assistancePermitted"), true);
  EXPECT_TRUE(archived.at("archivedAt").is_string());
  EXPECT_EQ(archived.at("private").at("notes"), "notes of int-b");
  EXPECT_TRUE(opened.at("int-a").at("archivedAt").is_null());
  const json::Value& goal = opened.at("goal-1");
  EXPECT_EQ(goal.at("kind"), "goal");
  EXPECT_EQ(goal.at("enabled"), true);
  EXPECT_TRUE(goal.at("dueAt").is_null());
  EXPECT_EQ(goal.at("private").at("notes"), "private notes of goal-1");
  EXPECT_TRUE(opened.at("goal-0").at("archivedAt").is_string());
  const json::Value& settings = opened.at("profile");
  EXPECT_EQ(settings.at("profileName"), "Ada");
  EXPECT_EQ(settings.at("telemetryEnabled"), false);
  EXPECT_TRUE(settings.at("private").is_object());
}

TEST_F(MigrationPrepare, WorkspaceIdsAreKeptAsGivenAndNonUuidsRefusedBeforeAnything) {
  save_record("goal", "goal-1", "Ship");
  for (const std::string id :
       {"7D444840-9DC0-41C6-9A2E-5CB0A2C8F2B1", "7d4448409dc041c69a2e5cb0a2c8f2b1",
        "{7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b1}", "urn:uuid:7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b1"}) {
    const auto status = export_managed_migration(*repository, id, migrations_dir());
    ASSERT_TRUE(status) << id << ": " << status.error();
    EXPECT_EQ(status->workspace_id, id);
    EXPECT_EQ(manifest_of(*status).workspace_id, id);
    // Another spelling is another workspace, with a key of its own.
    EXPECT_TRUE(verify_local_export(*repository, id, outbox(status->migration_id).at(0)));
    EXPECT_EQ(
        verify_local_export(*repository, kWorkspace, outbox(status->migration_id).at(0)).error(),
        "managed workspace key is missing"
    );
  }

  TempDir other;
  const std::filesystem::path folder = other.path() / "migrations";
  // A broken operation lock shows whether the check comes before the lock.
  try {
    auto guard = repository->lock_operation().value();
    throw std::runtime_error("holder ended abnormally");
  } catch (const std::runtime_error&) {
  }
  for (const std::string id :
       {"", "workspace", "7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b", "(7d444840-9dc0-41c6-9a2e-5cb0a2c8f2b1)"}) {
    EXPECT_EQ(export_managed_migration(*repository, id, folder).error(), "workspace identifier must be a UUID") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(export_managed_migration(*repository, kWorkspace, folder).error(), "repository lock failed");
}

TEST_F(MigrationPrepare, TwiceGivesTwoMigrationsTheSecondLatest) {
  save_record("goal", "goal-1", "Ship");
  const ManagedMigrationStatus first = prepare();
  const ManagedMigrationStatus second = prepare();
  EXPECT_NE(first.migration_id, second.migration_id);
  EXPECT_NE(first.snapshot_file, second.snapshot_file);
  EXPECT_NE(first.manifest_file, second.manifest_file);
  EXPECT_TRUE(std::filesystem::exists(first.snapshot_file));
  EXPECT_TRUE(std::filesystem::exists(first.manifest_file));
  EXPECT_EQ(load_managed_migration_status(*repository).value()->migration_id, second.migration_id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_migration_outbox"), "2");
}

TEST_F(MigrationPrepare, RemoteRevisionsRaiseTheSealedRevision) {
  save_record("goal", "goal-1", "Ship");
  save_record("goal", "goal-2", "Sail");
  const ManagedMigrationStatus status = prepare({{{"goal", "goal-1"}, 4}, {{"note", "goal-2"}, 9}});
  std::vector<std::int64_t> revisions;
  for (const auto& proof : manifest_of(status).records) revisions.push_back(proof.revision);
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{5, 1}));
  EXPECT_EQ(
      scalar("SELECT group_concat(revision) FROM (SELECT revision FROM managed_migration_outbox "
             "ORDER BY record_id)"),
      "5,1"
  );
}

TEST_F(MigrationPrepare, AnUnreadableRowStoresNothing) {
  save_record("goal", "goal-1", "Ship");
  save_record("goal", "goal-2", "Sail");
  exec("UPDATE workspace_records SET private_payload='{\"v\":1}' WHERE id='goal-2'");
  const auto status = export_managed_migration(*repository, kWorkspace, migrations_dir());
  ASSERT_FALSE(status);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_migrations"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM managed_migration_outbox"), "0");
}

TEST_F(MigrationPrepare, AnyChangedPartOfAnEnvelopeFailsTheLocalCheck) {
  save_record("goal", "goal-1", "Ship");
  const ManagedEnvelope sealed = outbox(prepare().migration_id).at(0);
  ASSERT_TRUE(verify_local_export(*repository, kWorkspace, sealed));
  std::string ciphertext = base64::decode(sealed.ciphertext).value();
  ciphertext[3] = static_cast<char>(ciphertext[3] ^ 1);
  const struct {
    const char* what;
    std::function<void(ManagedEnvelope&)> change;
    std::string expected;
  } cases[] = {
      {"ciphertext byte", [&](ManagedEnvelope& e) { e.ciphertext = base64::encode(ciphertext); },
       "managed envelope authentication failed"},
      {"revision", [](ManagedEnvelope& e) { e.revision = 2; }, "managed envelope authentication failed"},
      {"kind", [](ManagedEnvelope& e) { e.entity_kind = "note"; }, "managed envelope authentication failed"},
      {"record id", [](ManagedEnvelope& e) { e.record_id = "goal-2"; }, "managed envelope authentication failed"},
      {"key version", [](ManagedEnvelope& e) { e.key_version = 2; }, "managed envelope authentication failed"},
      {"content hash", [](ManagedEnvelope& e) { e.content_hash = std::string(64, '0'); },
       "managed envelope content hash mismatch"},
      {"nonce text", [](ManagedEnvelope& e) { e.nonce = "***"; }, "invalid migration nonce"},
      {"nonce length", [](ManagedEnvelope& e) { e.nonce = base64::encode("elevenbytes"); },
       "invalid migration nonce length"},
      {"ciphertext text", [](ManagedEnvelope& e) { e.ciphertext = "a"; }, "invalid migration ciphertext"},
  };
  for (const auto& c : cases) {
    ManagedEnvelope changed = sealed;
    c.change(changed);
    const Status checked = verify_local_export(*repository, kWorkspace, changed);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tovrin::managed::testing
