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

}  // namespace tovrin::capture
