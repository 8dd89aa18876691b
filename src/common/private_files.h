#pragma once
// Everything the application writes for the user (the data directory and all
// under it, the logs, the instance folder, the helpers' control files) is
// private: folders are created 0700 and files 0600 from the first moment,
// never created open and narrowed afterwards. Every writer goes through here.
//
// Existing folders and files keep the mode they have: a user who opened one up
// on purpose is not overruled.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace tovrin {

// Creates `directory` and its missing parents, each new one 0700. The failure
// names the folder that could not be made, in the filesystem's words
// ("cannot create directory: Not a directory [/a/b]").
Status create_private_directories(const std::filesystem::path& directory);

// The same, answering the system's error alone (empty on success), for callers
// whose message carries only its text.
std::error_code create_private_directories_code(const std::filesystem::path& directory);

// Opens `path` with `flags` (O_CREAT and O_CLOEXEC are added), creating it
// 0600. A descriptor, or -1 with errno set, as open(2).
int open_private_file(const std::filesystem::path& path, int flags);

// Creates the file 0600 when missing and leaves its content alone.
// SQLite gives its journal and shared-memory files the mode of the database,
// so a database created here keeps all three private.
Status create_private_file(const std::filesystem::path& path);

// Writes `bytes` to a new 0600 file beside `path` and renames it over `path`,
// so a reader sees the old content or the new, never a part of it. No fsync:
// the files written so are small notes that are rewritten when lost.
Status write_private_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` (created 0600 when missing, else emptied first) and
// flushes them to the disk before it answers: for files whose loss after a
// crash would lose the user's data or the way back to it.
Status write_private_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes an existing file's content to the disk.
Status sync_file(const std::filesystem::path& path);

// Flushes a folder's entries (a rename or link made in it) to the disk.
Status sync_directory(const std::filesystem::path& directory);

}  // namespace tovrin
