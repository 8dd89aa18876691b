#include "repository/managed_sync.h"

#include "common/crypto.h"
#include "common/time.h"
#include "repository/managed_envelope.h"
#include "repository/repository.h"

namespace tovrin::repository {

Result<bool> enqueue_managed_sync(
    sqlite::Connection& connection, Repository& repository, std::string_view entity_kind, std::string_view record_id,
    std::string_view operation, const json::Value& document
) {
  // The latest migration takes the change unless it was rolled back: once
  // prepared, its upload sends what was saved since its snapshot and verifies
  // it with the rest; without these rows a save made between the preparation
  // and the verification would reach the service only when saved again. A
  // rolled-back latest one leaves the queueing to the latest verified one.
  sqlite::Statement latest = TRY(connection.prepare(
      "SELECT migration_id,workspace_id,phase FROM managed_migrations ORDER BY created_at DESC LIMIT 1"
  ));
  if (!TRY(latest.step())) return false;
  std::string migration_id = TRY(latest.text(0));
  std::string workspace_id = TRY(latest.text(1));
  if (TRY(latest.text(2)) == "rolled_back") {
    sqlite::Statement verified = TRY(connection.prepare(
        "SELECT migration_id,workspace_id FROM managed_migrations WHERE phase='cloud_roundtrip_verified' "
        "ORDER BY created_at DESC LIMIT 1"
    ));
    if (!TRY(verified.step())) return false;
    migration_id = TRY(verified.text(0));
    workspace_id = TRY(verified.text(1));
  }

  const std::string hash = crypto::sha256_hex(managed_plaintext(document));
  sqlite::Statement previous = TRY(connection.prepare(
      "SELECT revision,content_hash FROM managed_sync_outbox WHERE migration_id=?1 AND entity_kind=?2 "
      "AND record_id=?3 ORDER BY revision DESC LIMIT 1"
  ));
  TRY(previous.bind_all(migration_id, entity_kind, record_id));
  std::int64_t revision = 0;
  if (TRY(previous.step())) {
    if (TRY(previous.text(1)) == hash) return false;
    revision = TRY(previous.integer(0)) + 1;
  } else {
    // The first update follows the migration's own copy, which a second
    // migration of the workspace seals above what the service already holds.
    sqlite::Statement sealed_copy = TRY(connection.prepare(
        "SELECT coalesce(max(revision),1) FROM managed_migration_outbox WHERE migration_id=?1 AND entity_kind=?2 "
        "AND record_id=?3"
    ));
    TRY(sealed_copy.bind_all(migration_id, entity_kind, record_id));
    TRY(sealed_copy.step());
    revision = TRY(sealed_copy.integer(0)) + 1;
  }

  // The workspace's key exists since its migration sealed with it; a new
  // one here would seal what no other device can open.
  const SealedEnvelope sealed = TRY(encrypt_managed_envelope(
      repository, workspace_id, entity_kind, record_id, revision, document, WorkspaceKeyCreation::existing_only
  ));
  sqlite::Statement insert = TRY(connection.prepare(
      "INSERT INTO managed_sync_outbox (migration_id,workspace_id,record_id,entity_kind,revision,operation,"
      "envelope_json,content_hash,uploaded_sequence,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,NULL,?9)"
  ));
  TRY(insert.bind_all(
      migration_id, workspace_id, record_id, entity_kind, revision, operation, managed_envelope_json(sealed.envelope),
      sealed.envelope.content_hash, time::now_rfc3339()
  ));
  TRY(insert.run());
  return true;
}

json::Value profile_settings_document(const records::ProfileSettings& settings) {
  json::Value aliases = json::Value::array();
  for (const auto& alias : settings.email_aliases) aliases.push_back(alias);
  return json::Value::object({
      {"profileName", settings.profile_name},
      {"primaryEmail", settings.primary_email},
      {"emailAliases", std::move(aliases)},
      {"telemetryEnabled", settings.telemetry_enabled},
      {"updatedAt", settings.updated_at},
  });
}

}  // namespace tovrin::repository
