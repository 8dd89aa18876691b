#include "repository/profile_settings.h"

#include "common/text.h"
#include "common/time.h"
#include "repository/encryption.h"
#include "repository/managed_sync.h"
#include "repository/side_write.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "records/record_kinds.h"
#include "repository/limits.h"

namespace tovrin::repository {

using records::ProfileSettings;

std::string normalize_email(std::string_view email) { return text::to_lower(text::trim(email)); }

std::optional<std::string> next_normalized_email_alias(
    std::span<const std::string>::iterator& cursor, std::span<const std::string>::iterator end
) {
  while (cursor != end) {
    std::string alias = normalize_email(*cursor++);
    if (!alias.empty()) return alias;
  }
  return std::nullopt;
}

std::vector<std::string> collect_alias_strings(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

Result<ProfileSettings> load_profile_settings(Repository& repository) {
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  sqlite::Statement query = TRY(connection.prepare(
      "SELECT profile_name,primary_email,private_payload,telemetry_enabled,updated_at FROM profile_settings "
      "WHERE singleton_id=1"
  ));
  TRY(query.bind_all());
  if (!TRY(query.step())) return ProfileSettings{};

  ProfileSettings settings;
  settings.profile_name = TRY(query.text(0));
  settings.primary_email = TRY(query.text(1));
  const std::string sealed = TRY(query.text(2));
  settings.telemetry_enabled = TRY(query.boolean(3));
  settings.updated_at = TRY(query.text(4));
  const json::Value payload = TRY(decrypt_payload_value(repository, sealed));
  if (payload.is_object()) {
    if (auto aliases = payload.find("emailAliases"); aliases != payload.end() && aliases->is_array()) {
      settings.email_aliases = collect_alias_strings(*aliases);
    }
  }
  return settings;
}

Result<ProfileSettings> save_profile_settings(Repository& repository, const records::ProfileSettingsInput& input) {
  if (input.profile_name.size() > kMaxProfileNameBytes) return fail("profile name is too long");
  ProfileSettings settings;
  settings.profile_name = text::trim_copy(input.profile_name);
  settings.primary_email = normalize_email(input.primary_email);
  if (!settings.primary_email.empty() && settings.primary_email.find('@') == std::string::npos) {
    return fail("primary email is invalid");
  }
  const std::span<const std::string> aliases(input.email_aliases);
  auto cursor = aliases.begin();
  while (auto alias = next_normalized_email_alias(cursor, aliases.end())) {
    settings.email_aliases.push_back(std::move(*alias));
  }
  if (settings.email_aliases.size() > 2) return fail("only two verified aliases are supported");
  for (const auto& alias : settings.email_aliases) {
    if (alias.find('@') == std::string::npos || alias == settings.primary_email) {
      return fail("email aliases must be valid and distinct");
    }
  }
  settings.telemetry_enabled = input.telemetry_enabled;

  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(open_database_connection(repository.database_path()));
  // The row, its activity entry and its sync offer: all or nothing.
  sqlite::Transaction transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  settings.updated_at = time::now_rfc3339();
  json::Value alias_list = json::Value::array();
  for (const auto& alias : settings.email_aliases) alias_list.push_back(alias);
  const std::string sealed =
      TRY(encrypt_private_payload(repository, json::Value::object({{"emailAliases", std::move(alias_list)}})));

  sqlite::Statement write = TRY(connection.prepare(
      "INSERT INTO profile_settings VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT(singleton_id) DO UPDATE SET "
      "profile_name=excluded.profile_name,primary_email=excluded.primary_email,"
      "private_payload=excluded.private_payload,telemetry_enabled=excluded.telemetry_enabled,"
      "updated_at=excluded.updated_at"
  ));
  TRY(write.bind_all(
      settings.profile_name, settings.primary_email, sealed, settings.telemetry_enabled, settings.updated_at
  ));
  TRY(write.run());
  TRY(insert_activity_entry(
      connection, records::entity_kind::settings, "profile", "saved", "Updated local profile and privacy settings"
  ));
  TRY(offer_managed_sync(
      connection, repository, "profile_settings", "profile", "upsert", profile_settings_document(settings)
  ));
  TRY(transaction.commit());
  return settings;
}

}  // namespace tovrin::repository
