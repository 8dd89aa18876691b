#pragma once
// Where the desktop keeps its files, following the XDG base directories.

#include <filesystem>

#include "common/identity.h"
#include "common/result.h"

namespace tovrin::desktop {

// Null-terminated, as every string_view literal.
inline constexpr const char* kAppId = identity::kAppIdentifier.data();

Result<std::filesystem::path> data_directory();   // $XDG_DATA_HOME/org.tovrin.desktop
Result<std::filesystem::path> log_directory();    // $XDG_STATE_HOME/org.tovrin.desktop/logs
Result<std::filesystem::path> cache_directory();  // $XDG_CACHE_HOME/org.tovrin.desktop
std::filesystem::path runtime_directory();        // $XDG_RUNTIME_DIR (or the cache) / org.tovrin.desktop

// The executable's own folder.
std::filesystem::path executable_directory();

// The folder that holds the sidecar programs and the page's files: ../lib/tovrin
// when it exists (an installed tree), else the executable's own folder (a
// build tree, where every program lands in one bin folder).
Result<std::filesystem::path> resource_directory();

}  // namespace tovrin::desktop
