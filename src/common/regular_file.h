#pragma once
// Reading files named by outside input. A path may name a FIFO, a device or
// a folder: opening those the ordinary way can block a worker for ever or
// read without end, so only regular files are read, and never more than the
// caller's limit.

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace tovrin {

inline constexpr std::string_view kNotARegularFile = "not a regular file";

// The file's bytes, at most `limit` + 1 of them, so a caller can tell a file
// over its limit from one at it without reading the rest. Failures: the
// system's description of the open or read error, or "not a regular file".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// SHA-256 of a regular file's whole content, read in 64 KiB pieces; failures
// as for read_regular_file.
Result<std::string> sha256_regular_file(const std::filesystem::path& path);

}  // namespace tovrin
