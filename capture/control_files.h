#pragma once
// The helper's side of the control files: small texts without a trailing
// newline, written whole or not at all. Every failure here is ignored by
// design: the desktop notices a missing file by its own time limits.

#include <filesystem>
#include <string_view>

namespace tovrin::capture {

// Creates the folder and its missing parents, each new one 0700.
void create_private_folders(const std::filesystem::path& folder);

// Writes `text` to a temporary file (0600) in the same folder and renames it
// over `file`, so a reader sees the old content or the new, never a part.
void write_control_file(const std::filesystem::path& file, std::string_view text);

// Removes the file if it exists.
void remove_control_file(const std::filesystem::path& file);

}  // namespace tovrin::capture
