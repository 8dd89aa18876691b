#pragma once
// The secret of one connector (an API key, or a managed service session
// token) as the page stores and removes it: one secure-store item under the
// connector service, the connector id as its account. Nothing here reads a
// secret back; the connector's own requests do (read_connector_secret).

#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "repository/secret_store.h"

namespace tovrin::runtime {

inline constexpr std::size_t kMaxConnectorSecretBytes = 16'384;

// The secret is checked first ("connector secret must contain 1–16384
// characters", counted in UTF-8 bytes), then the id; the item is created or
// its value replaced. A store failure is the store's own text.
Status set_connector_secret(repository::SecretStore& secrets, std::string_view id, std::string_view secret);

// Removes the item; one that does not exist counts as removed.
Status clear_connector_secret(repository::SecretStore& secrets, std::string_view id);

}  // namespace tovrin::runtime
