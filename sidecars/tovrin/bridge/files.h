#pragma once
// File lookups of the bridge that must stay strictly inside one folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::sidecar::bridge {

// `folder` made absolute with every link resolved; the folder need not exist.
std::filesystem::path resolve_folder(const std::filesystem::path& folder);

// The regular file that `relative` (a '/'-separated path from a URL) names
// below `folder` (already resolved), after every link is followed; nothing
// when it does not exist, is no regular file, or lands outside the folder.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& folder, std::string_view relative);

enum class ScreenshotLookup { found, invalid_name, not_found };

// A screenshot must be a plain file name whose resolved file sits directly in
// `folder` (already resolved): ".." and links that lead out are not found.
ScreenshotLookup find_screenshot(
    const std::filesystem::path& folder, std::string_view name, std::filesystem::path& file
);

// A whole file, at most `max_bytes`.
Result<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes);

// The media type a file is served with, by its extension.
std::string_view media_type_for(const std::filesystem::path& file);

}  // namespace tovrin::sidecar::bridge
