#pragma once
// The local profile settings: one row; the e-mail aliases are sealed.

#include <span>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"

namespace tovrin::repository {

class Repository;

// Body of get_settings: the stored row, or the defaults while there is none.
// Reads without the operation lock.
Result<records::ProfileSettings> load_profile_settings(Repository& repository);

// Body of save_settings: the checks in order, then the write under the lock.
Result<records::ProfileSettings> save_profile_settings(
    Repository& repository, const records::ProfileSettingsInput& input
);

// Trimmed and lower-cased (full Unicode lower-casing).
std::string normalize_email(std::string_view email);

// Walks the input aliases: the next one in normal form that is not empty, or
// nothing at the end.
std::optional<std::string> next_normalized_email_alias(
    std::span<const std::string>::iterator& cursor, std::span<const std::string>::iterator end
);

// The items of a JSON list that are strings, in order.
std::vector<std::string> collect_alias_strings(const json::Value& list);

}  // namespace tovrin::repository
