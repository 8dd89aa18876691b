#include "managed/migration_prepare.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/log.h"
#include "common/private_files.h"
#include "common/random.h"
#include "common/regular_file.h"
#include "common/time.h"
#include "common/uuid.h"
#include "managed/service_url.h"
#include "repository/connector_secrets.h"
#include "repository/encryption.h"
#include "repository/workspace_records.h"
#include "repository/repository.h"

namespace tovrin::managed {
namespace {

using repository::Repository;
using repository::SealedEnvelope;

constexpr std::string_view kLogTarget = "tovrin::managed";

struct MigrationItem {
  std::string entity_kind;
  std::string record_id;
  json::Value payload;
};

// Milliseconds since the last lap, for the phase lines of the log.
class Laps {
 public:
  long long lap() {
    const auto now = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
    last_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void log_phase(std::string_view phase, long long ms, std::size_t count) {
  log::info(
      kLogTarget,
      "migration preparation: " + std::string(phase) + " " + std::to_string(count) + " in " + std::to_string(ms) + " ms"
  );
}

Result<json::Value> private_value(Repository& repository, const sqlite::Statement& row, int column) {
  const std::string sealed = TRY(row.text(column));
  return repository::decrypt_payload_value(repository, sealed);
}

Result<json::Value> optional_text_value(const sqlite::Statement& row, int column) {
  const std::optional<std::string> text = TRY(row.optional_text(column));
  return text ? json::Value(*text) : json::Value(nullptr);
}

Status read_interviews(Repository& repository, sqlite::Connection& connection, std::vector<MigrationItem>& items) {
  sqlite::Statement rows = TRY(connection.prepare(
      "SELECT id,title,company,role,stage,starts_at,timezone,duration_minutes,meeting_url,status,private_payload,"
      "assistance_permitted,created_at,updated_at,archived_at FROM interviews ORDER BY id"
  ));
  while (TRY(rows.step())) {
    std::string id = TRY(rows.text(0));
    json::Value payload = json::Value::object();
    payload["id"] = id;
    payload["title"] = TRY(rows.text(1));
    payload["company"] = TRY(rows.text(2));
    payload["role"] = TRY(rows.text(3));
    payload["stage"] = TRY(rows.text(4));
    payload["startsAt"] = TRY(rows.text(5));
    payload["timezone"] = TRY(rows.text(6));
    payload["durationMinutes"] = TRY(rows.integer(7));
    payload["meetingUrl"] = TRY(rows.text(8));
    payload["status"] = TRY(rows.text(9));
    payload["private"] = TRY(private_value(repository, rows, 10));
    payload["assistancePermitted"] = TRY(rows.boolean(11));
    payload["createdAt"] = TRY(rows.text(12));
    payload["updatedAt"] = TRY(rows.text(13));
    payload["archivedAt"] = TRY(optional_text_value(rows, 14));
    items.push_back({"interview", std::move(id), std::move(payload)});
  }
  return {};
}

Status read_workspace_records(
    Repository& repository, sqlite::Connection& connection, std::vector<MigrationItem>& items
) {
  sqlite::Statement rows = TRY(connection.prepare(
      "SELECT id,kind,title,subtitle,status,due_at,reference,private_payload,enabled,created_at,updated_at,"
      "archived_at FROM workspace_records ORDER BY kind,id"
  ));
  while (TRY(rows.step())) {
    std::string id = TRY(rows.text(0));
    std::string kind = TRY(rows.text(1));
    json::Value payload = json::Value::object();
    payload["id"] = id;
    payload["kind"] = kind;
    payload["title"] = TRY(rows.text(2));
    payload["subtitle"] = TRY(rows.text(3));
    payload["status"] = TRY(rows.text(4));
    payload["dueAt"] = TRY(optional_text_value(rows, 5));
    payload["reference"] = TRY(rows.text(6));
    payload["private"] = TRY(private_value(repository, rows, 7));
    payload["enabled"] = TRY(rows.boolean(8));
    payload["createdAt"] = TRY(rows.text(9));
    payload["updatedAt"] = TRY(rows.text(10));
    payload["archivedAt"] = TRY(optional_text_value(rows, 11));
    items.push_back({std::move(kind), std::move(id), std::move(payload)});
  }
  return {};
}

Status read_profile_settings(
    Repository& repository, sqlite::Connection& connection, std::vector<MigrationItem>& items
) {
  sqlite::Statement row = TRY(connection.prepare(
      "SELECT profile_name,primary_email,private_payload,telemetry_enabled,updated_at FROM profile_settings "
      "ORDER BY singleton_id LIMIT 1"
  ));
  if (!TRY(row.step())) return {};
  json::Value payload = json::Value::object();
  payload["profileName"] = TRY(row.text(0));
  payload["primaryEmail"] = TRY(row.text(1));
  payload["private"] = TRY(private_value(repository, row, 2));
  payload["telemetryEnabled"] = TRY(row.boolean(3));
  payload["updatedAt"] = TRY(row.text(4));
  items.push_back({"profile_settings", "profile", std::move(payload)});
  return {};
}

// VACUUM INTO does not sync what it writes, and a snapshot lost in a crash
// makes the migration impossible to roll back: the file is made private
// before SQLite fills it, and flushed after.
Status take_snapshot(sqlite::Connection& connection, const std::filesystem::path& snapshot) {
  TRY(create_private_file(snapshot));
  TRY(connection.exec("PRAGMA wal_checkpoint(FULL);"));
  sqlite::Statement vacuum = TRY(connection.prepare("VACUUM INTO ?1"));
  TRY(vacuum.bind_all(snapshot.string()));
  if (Status done = vacuum.run(); !done) return fail("could not create consistent SQLite snapshot: " + done.error());
  return sync_file(snapshot);
}

// The files of a preparation that never stored its row: it failed or was
// killed before, and no status or rollback will ever name them. A snapshot
// is as large as the workspace, so on a nearly full disk one left behind
// takes the room the next preparation needs.
Status remove_unrecorded_migration_files(Repository& repository, const std::filesystem::path& migrations_directory) {
  static constexpr std::string_view kPrefixes[] = {"tovrin-pre-managed-", "tovrin-migration-"};
  std::vector<std::pair<std::filesystem::path, std::string>> candidates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(migrations_directory, error)) {
    const std::string name = entry.path().filename().string();
    for (const std::string_view prefix : kPrefixes) {
      if (!name.starts_with(prefix) || name.size() < prefix.size() + 36) continue;
      const std::string id = name.substr(prefix.size(), 36);
      if (uuid::is_uuid(id)) candidates.emplace_back(entry.path(), id);
    }
  }
  if (candidates.empty()) return {};
  sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
  sqlite::Statement recorded = TRY(connection.prepare("SELECT 1 FROM managed_migrations WHERE migration_id=?1"));
  for (const auto& [path, id] : candidates) {
    recorded.reset();
    TRY(recorded.bind_all(id));
    if (TRY(recorded.step())) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return {};
}

// Removes the files of a preparation that ends before its row is stored.
class UnrecordedFiles {
 public:
  explicit UnrecordedFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  UnrecordedFiles(const UnrecordedFiles&) = delete;
  UnrecordedFiles& operator=(const UnrecordedFiles&) = delete;
  ~UnrecordedFiles() {
    if (recorded_) return;
    for (const auto& file : files_) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }
  void recorded() { recorded_ = true; }

 private:
  std::vector<std::filesystem::path> files_;
  bool recorded_ = false;
};

Status store_migration(
    Repository& repository, const records::MigrationManifest& manifest, const std::string& manifest_text,
    const std::filesystem::path& manifest_file, const std::vector<SealedEnvelope>& sealed
) {
  sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  sqlite::Statement migration = TRY(connection.prepare(
      "INSERT INTO managed_migrations (migration_id,workspace_id,phase,snapshot_file,manifest_file,manifest_json,"
      "created_at,verified_at) VALUES (?1,?2,'prepared',?3,?4,?5,?6,NULL)"
  ));
  TRY(migration.bind_all(
      manifest.migration_id, manifest.workspace_id, manifest.snapshot_file, manifest_file.string(), manifest_text,
      manifest.created_at
  ));
  TRY(migration.run());
  sqlite::Statement envelope = TRY(connection.prepare(
      "INSERT INTO managed_migration_outbox (migration_id,record_id,entity_kind,revision,envelope_json,"
      "content_hash,uploaded_sequence) VALUES (?1,?2,?3,?4,?5,?6,NULL)"
  ));
  for (const SealedEnvelope& item : sealed) {
    envelope.reset();
    TRY(envelope.bind_all(
        manifest.migration_id, item.envelope.record_id, item.envelope.entity_kind, item.envelope.revision,
        repository::managed_envelope_json(item.envelope), item.envelope.content_hash
    ));
    TRY(envelope.run());
  }
  return transaction.commit();
}

Status mark_locally_verified(Repository& repository, std::string_view migration_id, std::string_view verified_at) {
  sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
  sqlite::Statement update = TRY(connection.prepare(
      "UPDATE managed_migrations SET phase='local_export_verified',verified_at=?1 WHERE migration_id=?2"
  ));
  TRY(update.bind_all(verified_at, migration_id));
  return update.run();
}

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

std::int64_t next_revision(const RemoteRevisions& remote, std::string_view entity_kind, std::string_view record_id) {
  const auto found = remote.find(std::pair(std::string(entity_kind), std::string(record_id)));
  return found == remote.end() ? 1 : found->second + 1;
}

Result<RemoteRevisions> read_service_revisions(
    Repository& repository, const ServiceAccess& access, std::string_view workspace_id
) {
  const std::vector<records::WorkspaceRecord> connectors =
      TRY(repository::load_records_by_kind(repository, "connector"));
  const auto managed = std::ranges::find_if(connectors, [](const records::WorkspaceRecord& record) {
    return record.enabled && record.status == "connected" && !record.archived_at && record.metadata.is_object() &&
           record.metadata.value("connectorType", json::Value()) == "tovrin-cloud";
  });
  if (managed == connectors.end()) return RemoteRevisions{};
  const std::optional<std::string> token = TRY(repository::read_connector_secret(repository.secrets(), managed->id));
  if (!token) return RemoteRevisions{};
  const Url base = TRY(validate_managed_service_url(managed->reference));
  const http::Client client = TRY(http::Client::create(access.client));
  const http::TimeLimits limits = access.limits(kUploadLimit);
  const ManagedIdentity identity = TRY(check_managed_identity(client, base, *token, limits));
  if (identity.workspace_id != workspace_id) return RemoteRevisions{};
  RemoteRevisions highest;
  TRY(read_envelope_stream(client, base, *token, limits, [&](ManagedRemoteEnvelope&& remote) {
    std::int64_t& revision = highest[std::pair(std::move(remote.entity_kind), std::move(remote.record_id))];
    revision = std::max(revision, remote.revision);
  }));
  return highest;
}

std::filesystem::path migration_snapshot_path(
    const std::filesystem::path& migrations_directory, std::string_view migration_id
) {
  return migrations_directory / ("tovrin-pre-managed-" + std::string(migration_id) + ".sqlite3");
}

std::filesystem::path migration_manifest_path(
    const std::filesystem::path& migrations_directory, std::string_view migration_id
) {
  return migrations_directory / ("tovrin-migration-" + std::string(migration_id) + ".json");
}

// Re-indents the compact text of our writer: outside strings, every
// structural character decides the layout on its own.
std::string write_migration_manifest(const records::MigrationManifest& manifest) {
  const std::string compact = json::to_text(manifest);
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          indent(out, ++depth);
        }
        break;
      case '}':
      case ']':
        indent(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        indent(out, depth);
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

Status verify_local_export(
    Repository& repository, std::string_view workspace_id, const repository::ManagedEnvelope& envelope
) {
  const std::string plaintext = TRY(repository::open_managed_envelope(repository, workspace_id, envelope));
  if (Result<json::Value> parsed = json::parse(plaintext); !parsed) {
    return fail("managed envelope JSON is invalid: " + parsed.error());
  }
  return {};
}

Result<ManagedMigrationStatus> export_managed_migration(
    Repository& repository, std::string_view workspace_id, const std::filesystem::path& migrations_directory,
    const RemoteRevisions& remote
) {
  if (!uuid::is_uuid(workspace_id)) return fail("workspace identifier must be a UUID");
  const PoisonGuard held = TRY(repository.lock_operation());
  Laps laps;
  TRY(create_private_directories(migrations_directory));

  records::MigrationManifest manifest;
  manifest.migration_id = random::uuid_v4();
  manifest.workspace_id = std::string(workspace_id);
  manifest.schema_version = repository::kEnvelopeSchemaVersion;
  manifest.key_version = repository::kEnvelopeKeyVersion;
  const std::filesystem::path snapshot = migration_snapshot_path(migrations_directory, manifest.migration_id);
  const std::filesystem::path manifest_file = migration_manifest_path(migrations_directory, manifest.migration_id);
  manifest.snapshot_file = snapshot.string();
  std::filesystem::path temporary = manifest_file;
  temporary.replace_extension("json.tmp");
  std::filesystem::path snapshot_journal = snapshot;
  snapshot_journal += "-journal";
  TRY(remove_unrecorded_migration_files(repository, migrations_directory));
  UnrecordedFiles unrecorded({snapshot, snapshot_journal, temporary, manifest_file});

  std::vector<MigrationItem> items;
  {
    sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
    TRY(take_snapshot(connection, snapshot));
    log_phase("snapshot", laps.lap(), 1);
    TRY(read_interviews(repository, connection, items));
    TRY(read_workspace_records(repository, connection, items));
    TRY(read_profile_settings(repository, connection, items));
    log_phase("read", laps.lap(), items.size());
  }

  std::vector<SealedEnvelope> sealed;
  sealed.reserve(items.size());
  for (const MigrationItem& item : items) {
    SealedEnvelope envelope = TRY(repository::encrypt_managed_envelope(
        repository, workspace_id, item.entity_kind, item.record_id,
        next_revision(remote, item.entity_kind, item.record_id), item.payload
    ));
    ++manifest.record_counts[envelope.proof.entity_kind];
    manifest.records.push_back(envelope.proof);
    sealed.push_back(std::move(envelope));
  }
  items.clear();
  log_phase("sealed", laps.lap(), sealed.size());
  std::ranges::stable_sort(
      manifest.records, [](const records::MigrationRecordProof& a, const records::MigrationRecordProof& b
                        ) { return std::tie(a.entity_kind, a.record_id) < std::tie(b.entity_kind, b.record_id); }
  );

  manifest.snapshot_sha256 = TRY(sha256_regular_file(snapshot));
  manifest.created_at = time::now_rfc3339();
  const std::string manifest_text = write_migration_manifest(manifest);
  TRY(write_private_file_synced(temporary, manifest_text));
  std::error_code renamed;
  std::filesystem::rename(temporary, manifest_file, renamed);
  if (renamed) {
    return fail(std::filesystem::filesystem_error("cannot rename file", temporary, manifest_file, renamed).what());
  }
  TRY(sync_directory(migrations_directory));
  log_phase("manifest", laps.lap(), manifest.records.size());

  TRY(store_migration(repository, manifest, manifest_text, manifest_file, sealed));
  unrecorded.recorded();
  log_phase("stored", laps.lap(), sealed.size());
  for (const SealedEnvelope& item : sealed) TRY(verify_local_export(repository, workspace_id, item.envelope));
  const std::string verified_at = time::now_rfc3339();
  TRY(mark_locally_verified(repository, manifest.migration_id, verified_at));
  log_phase("verified", laps.lap(), sealed.size());

  ManagedMigrationStatus status;
  status.migration_id = manifest.migration_id;
  status.workspace_id = manifest.workspace_id;
  status.phase = "local_export_verified";
  status.snapshot_file = manifest.snapshot_file;
  status.manifest_file = manifest_file.string();
  status.record_count = sealed.size();
  status.pending_envelopes = sealed.size();
  status.created_at = manifest.created_at;
  status.verified_at = verified_at;
  return status;
}

}  // namespace tovrin::managed
