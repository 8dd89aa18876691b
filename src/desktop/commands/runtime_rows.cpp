#include "desktop/commands/rows.h"
#include "runtime/runtime_launch.h"

namespace tovrin::desktop {
namespace {

// An argument that may be left out: absent, null, a bytes payload or
// arguments that are not an object all read as `absent`, so a call that sent
// none before still means what it meant.
template <class T>
Result<T> optional_arg(const CallArgs& args, std::string_view key, T absent) {
  const json::Value* raw = args.raw();
  if (!args.unreadable() && (!raw || !raw->is_object() || !raw->contains(key) || (*raw)[std::string(key)].is_null()))
    return absent;
  return args.get<T>(key);
}

}  // namespace

// The live-session runtime. The three run on workers: a start holds the
// runtime lock through the capture helper's handshake, and a stop or status
// sent meanwhile waits for it.
std::vector<CommandRow> runtime_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row("start_runtime", "Runtime start", [](const CallArgs& args, Services& s) -> Result<Body> {
    json::Value config = TRY(args.get<json::Value>("config"));
    return answer_body([&s, config = std::move(config)]() -> Result<runtime::RuntimeStatus> {
      runtime::RuntimeConfig checked = TRY(runtime::read_runtime_config(config));
      return runtime::start_device_runtime(s.runtime_host, s.runtime, checked);
    });
  }));
  rows.push_back(async_row("stop_runtime", "Runtime stop", [](const CallArgs& args, Services& s) -> Result<Body> {
    const bool delete_recordings = TRY(optional_arg(args, "deleteRecordings", false));
    return answer_body([&s, delete_recordings] {
      return runtime::stop_device_runtime(s.runtime, s.runtime_host.capture_timing, delete_recordings);
    });
  }));
  rows.push_back(async_row("runtime_status", "Runtime status", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s] { return runtime::device_runtime_status(s.runtime); });
  }));
  // The sessions' recordings: what Settings shows, and a deletion the user
  // asked for (all, or older than 7 or 30 days).
  rows.push_back(async_row("recordings_summary", "Recordings", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s]() -> Result<runtime::RecordingsSummary> {
      if (!s.runtime_host.data_dir) return fail("state not managed for field `runtime`");
      return runtime::recordings_summary(TRY(s.runtime_host.data_dir()));
    });
  }));
  rows.push_back(
      async_row("delete_recordings", "Delete recordings", [](const CallArgs& args, Services& s) -> Result<Body> {
        const auto days = TRY(args.get<std::uint16_t>("olderThanDays"));
        if (days != 0 && days != 7 && days != 30) return fail("olderThanDays must be 0, 7 or 30");
        return answer_body([&s, days]() -> Result<runtime::RecordingsSummary> {
          std::optional<std::chrono::hours> older_than;
          if (days != 0) older_than = std::chrono::hours(24 * days);
          return runtime::delete_recordings_when_stopped(s.runtime_host, s.runtime, older_than);
        });
      }));
  return rows;
}

}  // namespace tovrin::desktop
