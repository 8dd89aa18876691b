#pragma once
// Documents that reach the desktop as JSON text rather than as command
// arguments: the legacy vault's plaintext, a managed migration's manifest and
// the answer line of a career-data sync run.
//
// The decoders read the text directly (json::decode_text): members in text
// order, a repeated known key is "duplicate field `{}`", anything after the
// value is "trailing characters", and every message ends with
// " at line {L} column {C}". They are pure and yield the whole document or
// one message: one faulty interview, proof or item fails the whole document.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constexpr_join.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "records/types.h"
#include "records/writers.h"  // the Interview table

namespace tovrin::records {

// The plaintext of the legacy vault file. Its interviews use the keys of the
// Interview writer; all are required except `archivedAt` (`favorite`
// included, unlike InterviewInput).
struct LegacyVaultData {
  std::vector<Interview> interviews;

  bool operator==(const LegacyVaultData&) const = default;
};

// One exported record of a managed migration.
struct MigrationRecordProof {
  std::string entity_kind;  // entityKind
  std::string record_id;    // recordId
  std::int64_t revision = 0;
  std::string content_hash;  // contentHash

  bool operator==(const MigrationRecordProof&) const = default;
};

// The manifest of a prepared managed migration (written pretty-printed; any
// white space reads the same).
struct MigrationManifest {
  std::string migration_id;                            // migrationId
  std::string workspace_id;                            // workspaceId
  std::int64_t schema_version = 0;                     // schemaVersion
  std::int64_t key_version = 0;                        // keyVersion
  std::string snapshot_sha256;                         // snapshotSha256
  std::string snapshot_file;                           // snapshotFile
  std::map<std::string, std::uint64_t> record_counts;  // recordCounts: entity kind -> records
  std::vector<MigrationRecordProof> records;
  std::string created_at;  // createdAt

  bool operator==(const MigrationManifest&) const = default;
};

// One career event found by a sync run. `externalId`, `startsAt` and
// `durationMinutes` are also accepted as `external_id`, `starts_at` and
// `duration_minutes` (the browser-control program writes those); messages
// name the camelCase key.
struct ConnectorSyncItem {
  std::string external_id;  // externalId
  std::string kind;         // "application" or "interview", as reported
  std::string title;
  std::string company;
  std::string role;
  std::string status;
  std::optional<std::string> starts_at;  // startsAt
  std::uint16_t duration_minutes = 0;    // durationMinutes
  std::string reference;                 // source URL
  std::string notes;
  double confidence = 0;

  bool operator==(const ConnectorSyncItem&) const = default;
};

// The days a career-data sync looks back at most. The desktop refuses a
// longer request, tovrin-control a longer run and the page offers no longer
// one (ui/identity.mjs reads it from here), so keep it on one line in the
// form `kName = value;`.
inline constexpr std::uint8_t kMaxSyncLookbackDays = 30;
namespace lookback_parts {
inline constexpr std::string_view kBefore = "Sync lookback must be between 1 and ";
inline constexpr std::string_view kAfter = " days";
}  // namespace lookback_parts
inline constexpr std::string_view kSyncLookbackMessage =
    join_v<lookback_parts::kBefore, decimal_v<kMaxSyncLookbackDays>, lookback_parts::kAfter>;

// The answer line of a career-data sync run; its other members ("source",
// "lookback_days") are skipped.
struct ConnectorSyncPayload {
  std::uint64_t scanned = 0;
  std::vector<ConnectorSyncItem> items;

  bool operator==(const ConnectorSyncPayload&) const = default;
};

// The legacy vault import passes a failure on unchanged.
Result<LegacyVaultData> parse_legacy_vault_data(std::string_view text);
// The rollback reports a failure as "migration manifest is invalid: " + message.
Result<MigrationManifest> parse_migration_manifest(std::string_view text);
// The career-data sync reports a failure as "Career sync returned invalid data: " + message.
Result<ConnectorSyncPayload> parse_connector_sync_payload(std::string_view text);

// Field tables, found by the decoder engine through argument-dependent lookup.
const json::StructSpec<LegacyVaultData>& json_struct(json::Tag<LegacyVaultData>);
const json::StructSpec<MigrationRecordProof>& json_struct(json::Tag<MigrationRecordProof>);
const json::StructSpec<MigrationManifest>& json_struct(json::Tag<MigrationManifest>);
const json::StructSpec<ConnectorSyncItem>& json_struct(json::Tag<ConnectorSyncItem>);
const json::StructSpec<ConnectorSyncPayload>& json_struct(json::Tag<ConnectorSyncPayload>);

}  // namespace tovrin::records
