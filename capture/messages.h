#pragma once
// Every name, line and message of the capture helper that the desktop (or a
// person reading its output) relies on, byte for byte. The segment writer's
// own lines are in segment_writer.cpp.

#include <string>
#include <string_view>

namespace tovrin::capture {

inline constexpr std::string_view kInterviewerLabel = "interviewer";
inline constexpr std::string_view kCandidateLabel = "candidate";

// Control files in the capture control directory.
inline constexpr std::string_view kPidFile = "capture.pid";
inline constexpr std::string_view kReadyFile = "capture.ready";
inline constexpr std::string_view kErrorFile = "capture.error";
inline constexpr std::string_view kStopFile = "capture.stop";
inline constexpr std::string_view kReadyContent = "ready";

// Output lines (each ends with a newline when written).
inline constexpr std::string_view kReadyLinePrefix = "TOVRIN_CAPTURE_READY ";           // + segments directory
inline constexpr std::string_view kFirstOutputPrefix = "TOVRIN_CAPTURE_FIRST_OUTPUT ";  // + "audio" / "microphone"
inline constexpr std::string_view kErrorPrefix = "Tovrin capture error: ";              // + start failure
inline constexpr std::string_view kStoppedPrefix = "Tovrin capture stopped: ";          // + PulseAudio's reason

// PulseAudio's own names for the defaults, used in messages when a default
// is missing.
inline constexpr std::string_view kDefaultSinkName = "@DEFAULT_SINK@";
inline constexpr std::string_view kDefaultSourceName = "@DEFAULT_SOURCE@";

// Start failures (the content of capture.error).
inline std::string unreachable_message(std::string_view reason) {
  return "PulseAudio is not reachable: " + std::string(reason);
}
inline std::string record_failure_message(std::string_view device, std::string_view reason) {
  return "Could not record " + std::string(device) + ": " + std::string(reason);
}
// A capture stopped because the segments no longer fit on the disk (also
// the content of capture.error).
inline std::string no_space_message(std::string_view segments) {
  return "No space left on the disk for the recordings in " + std::string(segments);
}
inline std::string no_microphone_message(std::string_view sink) {
  return "No microphone: the default source is the monitor of " + std::string(sink);
}

}  // namespace tovrin::capture
