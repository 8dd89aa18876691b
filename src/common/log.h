#pragma once
// Logging. Lines read "[YYYY-MM-DD][hh:mm:ss][target][LEVEL] message" in UTC.
// The file target is capped: before a write that would take a non-empty file
// past the cap the file is rotated to "<name>_YYYY-MM-DD_hh-mm-ss.<ext>" and
// only the newest rotated files are kept.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tovrin::log {

enum class Level { trace, debug, info, warn, error };

struct FileSink {
  std::filesystem::path directory;
  std::string name = "Tovrin";
  std::string extension = "log";
  std::size_t max_bytes = 524'288;
  std::size_t rotated_kept = 3;
};

// Console (standard error) and, when given, the capped file. Until init runs,
// records go to standard error only.
Status init(const FileSink* file, Level level = Level::info);

void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) { write(Level::info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::error, target, message); }

}  // namespace tovrin::log
