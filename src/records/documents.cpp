#include "records/documents.h"

namespace tovrin::records {

using json::field;
using json::Presence;

const json::StructSpec<LegacyVaultData>& json_struct(json::Tag<LegacyVaultData>) {
  static const json::StructSpec<LegacyVaultData> spec(
      "LegacyVaultData",
      {
          field<&LegacyVaultData::interviews>("interviews"),
      }
  );
  return spec;
}

const json::StructSpec<MigrationRecordProof>& json_struct(json::Tag<MigrationRecordProof>) {
  static const json::StructSpec<MigrationRecordProof> spec(
      "MigrationRecordProof",
      {
          field<&MigrationRecordProof::entity_kind>("entityKind"),
          field<&MigrationRecordProof::record_id>("recordId"),
          field<&MigrationRecordProof::revision>("revision"),
          field<&MigrationRecordProof::content_hash>("contentHash"),
      }
  );
  return spec;
}

const json::StructSpec<MigrationManifest>& json_struct(json::Tag<MigrationManifest>) {
  static const json::StructSpec<MigrationManifest> spec(
      "MigrationManifest",
      {
          field<&MigrationManifest::migration_id>("migrationId"),
          field<&MigrationManifest::workspace_id>("workspaceId"),
          field<&MigrationManifest::schema_version>("schemaVersion"),
          field<&MigrationManifest::key_version>("keyVersion"),
          field<&MigrationManifest::snapshot_sha256>("snapshotSha256"),
          field<&MigrationManifest::snapshot_file>("snapshotFile"),
          field<&MigrationManifest::record_counts>("recordCounts"),
          field<&MigrationManifest::records>("records"),
          field<&MigrationManifest::created_at>("createdAt"),
      }
  );
  return spec;
}

const json::StructSpec<ConnectorSyncItem>& json_struct(json::Tag<ConnectorSyncItem>) {
  static const json::StructSpec<ConnectorSyncItem> spec(
      "ConnectorSyncItem",
      {
          field<&ConnectorSyncItem::external_id>("externalId", "external_id"),
          field<&ConnectorSyncItem::kind>("kind"),
          field<&ConnectorSyncItem::title>("title"),
          field<&ConnectorSyncItem::company>("company"),
          field<&ConnectorSyncItem::role>("role"),
          field<&ConnectorSyncItem::status>("status"),
          field<&ConnectorSyncItem::starts_at>("startsAt", "starts_at", Presence::optional),
          field<&ConnectorSyncItem::duration_minutes>("durationMinutes", "duration_minutes"),
          field<&ConnectorSyncItem::reference>("reference"),
          field<&ConnectorSyncItem::notes>("notes"),
          field<&ConnectorSyncItem::confidence>("confidence"),
      }
  );
  return spec;
}

const json::StructSpec<ConnectorSyncPayload>& json_struct(json::Tag<ConnectorSyncPayload>) {
  static const json::StructSpec<ConnectorSyncPayload> spec(
      "ConnectorSyncPayload",
      {
          field<&ConnectorSyncPayload::scanned>("scanned"),
          field<&ConnectorSyncPayload::items>("items"),
      }
  );
  return spec;
}

Result<LegacyVaultData> parse_legacy_vault_data(std::string_view text) {
  return json::decode_text<LegacyVaultData>(text);
}

Result<MigrationManifest> parse_migration_manifest(std::string_view text) {
  return json::decode_text<MigrationManifest>(text);
}

Result<ConnectorSyncPayload> parse_connector_sync_payload(std::string_view text) {
  return json::decode_text<ConnectorSyncPayload>(text);
}

}  // namespace tovrin::records
