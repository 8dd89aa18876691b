#pragma once
// The parent guard: a sidecar ends by itself when the desktop application that
// owns it, or the process that launched it, is gone. Every sidecar's entry
// starts it before anything else.

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "common/result.h"

namespace tovrin::sidecar {

// The owner's process id in decimal, set by the desktop for every sidecar.
inline constexpr const char* kOwnerPidVariable = "TOVRIN_OWNER_PID";

// Remembers the current parent, reads the owner variable and starts a detached
// thread that every `interval` checks both; when the parent changed (the
// launcher ended and the process was re-parented) or the owner is gone it ends
// the whole process at once with status 0, running no clean-up at all.
// Fails, starting nothing, on a malformed owner variable.
Status start_parent_guard(std::chrono::milliseconds interval = std::chrono::milliseconds(500));

// Whether a process with that id exists (the null signal; a process of another
// user exists too).
bool process_exists(pid_t pid);

// The owner variable's value: none when unset or empty.
Result<std::optional<pid_t>> parse_owner_pid(const char* value);

}  // namespace tovrin::sidecar
