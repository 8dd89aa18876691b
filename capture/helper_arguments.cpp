#include "capture/helper_arguments.h"

#include "sidecars/tovrin/process_guard.h"

namespace tovrin::capture {
namespace {

// Absolute, without a trailing separator, so that the parent of "segs/" is
// the folder holding "segs" and the ready line names the folder plainly.
std::filesystem::path absolute_folder(const std::string& text, const std::filesystem::path& cwd) {
  std::string plain = (cwd / text).string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

}  // namespace

HelperArguments parse_helper_arguments(std::span<const std::string> args, const std::filesystem::path& cwd) {
  HelperArguments parsed;
  parsed.segments = absolute_folder(args.size() > 0 ? args[0] : std::string("runtime/segments"), cwd);
  parsed.control = args.size() > 1 ? absolute_folder(args[1], cwd) : parsed.segments.parent_path() / "capture-control";
  if (args.size() > 2) {
    // The sidecars' owner rule: anything but a user process id is refused,
    // which here means no owner check.
    if (auto owner = sidecar::parse_owner_pid(args[2].c_str()); owner) parsed.owner = *owner;
  }
  return parsed;
}

HelperCommand read_helper_command(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") return {HelperRequest::help, {}};
    if (arg.starts_with('-')) return {HelperRequest::refuse, arg};
  }
  return {};
}

std::string_view helper_usage() {
  return "usage: tovrin-capture [SEGMENTS [CONTROL [OWNER]]]\n"
         "\n"
         "Records the call (what the default sink plays) and the microphone (the default\n"
         "source) as labelled segments for the transcriber, until a stop file appears in\n"
         "CONTROL, the owner ends, or SIGTERM or SIGINT arrives.\n"
         "\n"
         "positional arguments:\n"
         "  SEGMENTS    the segments folder (default: runtime/segments in the current folder)\n"
         "  CONTROL     the capture control folder (default: capture-control beside SEGMENTS)\n"
         "  OWNER       the owner's process id; the helper ends when it is gone\n"
         "              (default: none, the helper runs until it is asked to stop)\n"
         "\n"
         "options:\n"
         "  -h, --help  print this help and exit\n";
}

std::string refusal_line(std::string_view argument) {
  return "tovrin-capture: error: unknown option: " + std::string(argument) + "\n";
}

}  // namespace tovrin::capture
