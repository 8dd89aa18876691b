#include "runtime/connector_secrets.h"

#include "repository/connector_secrets.h"

namespace tovrin::runtime {

Status set_connector_secret(repository::SecretStore& secrets, std::string_view id, std::string_view secret) {
  if (secret.empty() || secret.size() > kMaxConnectorSecretBytes)
    return fail("connector secret must contain 1–16384 characters");
  TRY(repository::validate_connector_id(id));
  TRY(secrets.connect());
  return secrets.save(repository::kConnectorSecretService, id, secret);
}

Status clear_connector_secret(repository::SecretStore& secrets, std::string_view id) {
  TRY(repository::validate_connector_id(id));
  TRY(secrets.connect());
  return secrets.remove(repository::kConnectorSecretService, id);
}

}  // namespace tovrin::runtime
