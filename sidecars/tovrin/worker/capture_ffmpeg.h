#pragma once
// The FFmpeg capture adapter: two FFmpeg processes record the session's two
// sides, the microphone as the candidate and the system audio as the
// interviewer, each cut into numbered WAV segments for the transcriber.
//
// The processes stay in the adapter's process group, so whoever ends the
// adapter's group ends them too.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovrin::sidecar::capture_ffmpeg {

inline constexpr std::string_view kCandidate = "candidate";
inline constexpr std::string_view kInterviewer = "interviewer";

// The default sink's monitor source, as `pactl get-default-sink` names the
// sink (5 s at most).
Result<std::string> linux_default_monitor();

// The FFmpeg argument list, "ffmpeg" first, for one role on the platform
// `platform` (as uname names it). `default_monitor` names the Linux
// interviewer's source when no device is given.
Result<std::vector<std::string>> capture_command(
    std::string_view platform, std::string_view role, std::string_view device, const std::filesystem::path& segments,
    int seconds, const std::function<Result<std::string>()>& default_monitor = linux_default_monitor
);

// Runs the platform's device listing with its output on ours; answers its
// exit status (2 on an unknown platform).
int list_devices(std::string_view platform);

// The whole adapter after the entry; answers the exit status.
int main(int argc, char** argv);

}  // namespace tovrin::sidecar::capture_ffmpeg
