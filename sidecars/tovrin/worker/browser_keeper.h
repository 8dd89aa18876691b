#pragma once
// The browser keeper: the process the desktop starts in place of its managed
// browser, so that everything the browser leaves running ends with it.
//
// The desktop starts `tovrin-worker browser-keeper PROGRAM [ARGUMENTS...]`
// as the leader of a process group of its own. The keeper starts PROGRAM in
// that group and stays beside it as a child subreaper: a helper the browser
// detaches into a session of its own (Chromium's two crash handlers do) is
// handed to the keeper when its parent ends, instead of to init, where no one
// would ever stop it. The browser gets SIGKILL if the keeper itself is killed.
//
// The keeper ends the whole tree, then itself, when any of these happens:
// - the browser ends (the user closed it);
// - it receives SIGTERM, SIGINT or SIGHUP (the desktop's normal exit);
// - the parent guard's rule holds: its parent changed or the owner named in
//   TOVRIN_OWNER_PID is gone (the desktop was killed).
// Ending the tree: SIGTERM to the group and to the adopted helpers, up to
// kBrowserKeeperGrace for the browser to save its profile, then SIGKILL to
// every adopted helper and finally to the group, the keeper included.

#include <chrono>

namespace tovrin::sidecar::browser_keeper {

// Time the browser gets to write the user's sign-ins to its profile. The
// desktop waits longer than this before it kills the keeper's group itself.
inline constexpr std::chrono::milliseconds kBrowserKeeperGrace{3000};

// argv[0] is the job's name ("browser-keeper"), argv[1] the program. Answers
// 127 when the program could not be started (the reason on standard error);
// otherwise it does not return while the browser runs, and ends by the
// group's SIGKILL.
int main(int argc, char** argv);

}  // namespace tovrin::sidecar::browser_keeper
