#pragma once
// The secrets of connectors (an API key, a managed service session token, or
// what a career source a sync run reads needs): one secure-store item each
// under the connector service, the connector id as its account. The page
// stores and removes them; the connector's own requests read them back.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "repository/secret_store.h"

namespace tovrin::repository {

// 1 to kMaxConnectorIdBytes bytes of ASCII letters, digits and "-".
Status validate_connector_id(std::string_view connector_id);

// The connector's secret, or nothing when the store has no item for it.
Result<std::optional<std::string>> read_connector_secret(SecretStore& secrets, std::string_view connector_id);

// The secret is checked first ("connector secret must contain 1–16384
// bytes": kMaxConnectorSecretBytes, counted in UTF-8 bytes), then the id; the
// item is created or its value replaced. A store failure is the store's own
// text.
Status set_connector_secret(SecretStore& secrets, std::string_view connector_id, std::string_view secret);

// Removes the item; one that does not exist counts as removed.
Status clear_connector_secret(SecretStore& secrets, std::string_view connector_id);

}  // namespace tovrin::repository
