#pragma once
// The live sessions' recordings: one folder of segments per session start
// under the data folder's "segments", each with the transcriber's lists
// beside it. They stay until the user deletes them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json/decode.h"
#include "common/result.h"

namespace tovrin::runtime {

struct RecordingsSummary {
  std::string folder;
  std::uint64_t bytes = 0;     // every file under the folder
  std::uint64_t sessions = 0;  // session folders
};
const json::StructSpec<RecordingsSummary>& json_struct(json::Tag<RecordingsSummary>);

// The recordings under `data`; a folder that does not exist holds none.
Result<RecordingsSummary> recordings_summary(const std::filesystem::path& data);

// Deletes the session folders (each with its lists) whose newest file was
// written more than `older_than` before `now`, or every one without
// `older_than`; answers what is left.
Result<RecordingsSummary> delete_recordings(
    const std::filesystem::path& data, std::optional<std::chrono::hours> older_than, std::filesystem::file_time_type now
);

// Deletes one session's folder and its lists.
Status delete_session_recordings(const std::filesystem::path& segments_dir);

}  // namespace tovrin::runtime
