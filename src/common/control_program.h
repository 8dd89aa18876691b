#pragma once
// Finding and starting `tovrin-control`, the program behind every browser step
// and career sync. It is taken only from the folder of the running
// executable, never from the working folder or PATH: a program planted there
// would receive the candidate's profile and drive the user's browser.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/proc.h"
#include "common/result.h"

namespace tovrin {

inline constexpr std::string_view kControlProgramName = "tovrin-control";

// The folder of `executable`, or "Tovrin executable directory is unavailable"
// when the path has none.
Result<std::filesystem::path> executable_dir_or_error(const std::filesystem::path& executable);

// The folder of the running executable; failure: the system's error text.
Result<std::filesystem::path> running_executable_dir();

// The control program reads the desktop's process id from TOVRIN_OWNER_PID
// and ends itself when that process disappears.
void set_owner_pid_env(proc::Command& command, pid_t owner);

// The first 600 characters of a failed run's standard error, decoded with
// invalid bytes replaced and trimmed: the start of its error's stack trace.
std::string stderr_excerpt(std::string_view bytes);

// `dir`/tovrin-control, or `missing_prefix` followed by that path when no
// file is there.
Result<std::filesystem::path> locate_control_program(const std::filesystem::path& dir, std::string_view missing_prefix);

}  // namespace tovrin
