#pragma once
// The secrets of connectors (career sources a sync run reads), one secure
// store item each under the connector service, the connector id as account.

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

}  // namespace tovrin::repository
