#include "repository/connector_secrets.h"

#include <algorithm>
#include <string>

#include "repository/limits.h"

namespace tovrin::repository {

Status validate_connector_id(std::string_view connector_id) {
  const bool valid_length = !connector_id.empty() && connector_id.size() <= kMaxConnectorIdBytes;
  const bool valid_characters = std::all_of(connector_id.begin(), connector_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid_length || !valid_characters) return fail("connector identifier is invalid");
  return {};
}

Result<std::optional<std::string>> read_connector_secret(SecretStore& secrets, std::string_view connector_id) {
  TRY(validate_connector_id(connector_id));
  TRY(secrets.connect());
  SecretRead read = secrets.read(kConnectorSecretService, connector_id);
  switch (read.outcome) {
    case SecretRead::Outcome::found: return std::optional<std::string>(std::move(read.value));
    case SecretRead::Outcome::missing: return std::optional<std::string>();
    case SecretRead::Outcome::failed: break;
  }
  return fail(std::move(read.value));
}

Status set_connector_secret(SecretStore& secrets, std::string_view connector_id, std::string_view secret) {
  if (secret.empty() || secret.size() > kMaxConnectorSecretBytes)
    return fail("connector secret must contain 1–" + std::to_string(kMaxConnectorSecretBytes) + " bytes");
  TRY(validate_connector_id(connector_id));
  TRY(secrets.connect());
  return secrets.save(kConnectorSecretService, connector_id, secret);
}

Status clear_connector_secret(SecretStore& secrets, std::string_view connector_id) {
  TRY(validate_connector_id(connector_id));
  TRY(secrets.connect());
  return secrets.remove(kConnectorSecretService, connector_id);
}

}  // namespace tovrin::repository
