#pragma once
// The helper's command line: three positional arguments, all optional.
//   1. the segments directory (default: {current directory}/runtime/segments)
//   2. the capture control directory (default: "capture-control" beside the
//      segments directory)
//   3. the owner's process id; the helper ends when that process is gone.
// An owner that is no number, or no user process id (0 and below name process
// groups, 1 is init), means no owner check: the helper then runs until it is
// asked to stop.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tovrin::capture {

struct HelperArguments {
  std::filesystem::path segments;  // absolute
  std::filesystem::path control;   // absolute
  std::optional<pid_t> owner;
};

// `args` without the program name; relative paths are taken from `cwd`.
HelperArguments parse_helper_arguments(std::span<const std::string> args, const std::filesystem::path& cwd);

}  // namespace tovrin::capture
