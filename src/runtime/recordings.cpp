#include "runtime/recordings.h"

#include <system_error>
#include <vector>

namespace tovrin::runtime {

namespace fs = std::filesystem;

namespace {

// Beside a session's folder: the transcriber's lists of the segments it was
// done with and took, of the texts it posted in pieces and of the events
// that reached the bridge (sidecars/tovrin/runner/runner.h). The pieces hold
// whole transcripts, so they go with the recordings.
constexpr std::string_view kListSuffixes[] = {".posted", ".taken", ".pieces", ".reached"};

fs::path recordings_folder(const fs::path& data) { return data / "segments"; }

fs::path session_list(const fs::path& session, std::string_view suffix) {
  return session.parent_path() / (session.filename().string() + std::string(suffix));
}

// The newest write time of the folder and the files in it.
fs::file_time_type newest_write(const fs::path& session) {
  std::error_code error;
  fs::file_time_type newest = fs::last_write_time(session, error);
  for (fs::recursive_directory_iterator it(session, error), end; !error && it != end; it.increment(error)) {
    const auto written = it->last_write_time(error);
    if (!error && written > newest) newest = written;
  }
  return newest;
}

Status remove_session(const fs::path& session) {
  std::error_code error;
  fs::remove_all(session, error);
  if (error) return fail("Could not delete the recordings in " + session.string() + ": " + error.message());
  for (const std::string_view suffix : kListSuffixes) {
    fs::remove(session_list(session, suffix), error);
    if (error) return fail("Could not delete " + session_list(session, suffix).string() + ": " + error.message());
  }
  return {};
}

}  // namespace

const json::StructSpec<RecordingsSummary>& json_struct(json::Tag<RecordingsSummary>) {
  using T = RecordingsSummary;
  static const json::StructSpec<T> spec(
      "RecordingsSummary",
      {
          json::field<&T::folder>("folder"),
          json::field<&T::bytes>("bytes"),
          json::field<&T::sessions>("sessions"),
      }
  );
  return spec;
}

Result<RecordingsSummary> recordings_summary(const fs::path& data) {
  RecordingsSummary summary;
  const fs::path folder = recordings_folder(data);
  summary.folder = folder.string();
  std::error_code error;
  if (!fs::exists(folder, error)) return summary;
  // Links are not followed: only what lies in the folder counts.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it.depth() == 0 && it->is_directory(ignored) && !it->is_symlink(ignored)) ++summary.sessions;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) summary.bytes += it->file_size(ignored);
  }
  if (error) return fail("Could not read the recordings folder: " + error.message());
  return summary;
}

Result<RecordingsSummary> delete_recordings(
    const fs::path& data, std::optional<std::chrono::hours> older_than, fs::file_time_type now
) {
  const fs::path folder = recordings_folder(data);
  std::error_code error;
  if (fs::exists(folder, error)) {
    std::vector<fs::path> sessions;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) sessions.push_back(it->path());
    }
    if (error) return fail("Could not read the recordings folder: " + error.message());
    for (const fs::path& session : sessions)
      if (!older_than || newest_write(session) < now - *older_than) TRY(remove_session(session));
    // Lists whose folder went another way.
    std::vector<fs::path> orphans;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      std::error_code ignored;
      for (const std::string_view suffix : kListSuffixes) {
        if (name.size() > suffix.size() && name.ends_with(suffix) && it->is_regular_file(ignored) &&
            !fs::exists(path.parent_path() / name.substr(0, name.size() - suffix.size()), ignored))
          orphans.push_back(path);
      }
    }
    for (const fs::path& orphan : orphans) fs::remove(orphan, error);
  }
  return recordings_summary(data);
}

Status delete_session_recordings(const fs::path& segments_dir) { return remove_session(segments_dir); }

}  // namespace tovrin::runtime
