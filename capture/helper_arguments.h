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
#include <string_view>

namespace tovrin::capture {

struct HelperArguments {
  std::filesystem::path segments;  // absolute
  std::filesystem::path control;   // absolute
  std::optional<pid_t> owner;
};

// `args` without the program name; relative paths are taken from `cwd`.
HelperArguments parse_helper_arguments(std::span<const std::string> args, const std::filesystem::path& cwd);

// What a command line asks for, decided before anything is created: the
// helper takes no options but "-h" and "--help", so an argument that starts
// with "-" is a mistyped option, never a folder to create (a folder of that
// name is still reached as "./-name").
enum class HelperRequest { run, help, refuse };

struct HelperCommand {
  HelperRequest request = HelperRequest::run;
  std::string refused;  // the argument refused
};

HelperCommand read_helper_command(std::span<const std::string> args);

// The usage text, for --help on standard output and before a refusal on
// standard error.
std::string_view helper_usage();
// The line after the usage when `argument` is refused.
std::string refusal_line(std::string_view argument);

}  // namespace tovrin::capture
