#include "repository/managed_sync.h"

#include "repository/repository.h"

namespace tovrin::repository {

Result<bool> enqueue_managed_sync(sqlite::Connection& connection, Repository& repository,
                                  std::string_view entity_kind, std::string_view record_id,
                                  std::string_view operation, const json::Value& document) {
  (void)repository;
  (void)entity_kind;
  (void)record_id;
  (void)operation;
  (void)document;
  sqlite::Statement latest = TRY(connection.prepare(
      "SELECT migration_id FROM managed_migrations WHERE phase='cloud_roundtrip_verified' "
      "ORDER BY created_at DESC LIMIT 1"));
  TRY(latest.bind_all());
  if (!TRY(latest.step())) return false;
  // Sealing envelopes for a verified migration belongs to the managed
  // workspace client; until it is wired in, nothing is queued.
  return false;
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
