#pragma once
// The one way to run a child program to completion and collect what it
// printed. A run is bounded three ways: at most 2 MiB of input, at most 2 MiB
// kept of each output stream, and one deadline that covers writing the input,
// the wait and the collection. When the run ends, however it ends, the child's
// whole process group is killed, and with a reaper (use_bounded_worker_reaper)
// every process it started, in its group or not, so nothing it started
// outlives the run. Once the child has exited, its output is read for at most
// kWorkerExitedGrace more: what the child wrote is in the pipe by then, and a
// process it left holding the pipe cannot hold the run to its deadline.
//
// The runner blocks; call it from a worker thread, never the window's thread.
// It does not judge the exit status: a child that fails is a completed run.
//
// When the application closes, stop_all_bounded_workers() ends every run in
// flight the way a time-out does, so no child works on after the window has
// gone and holds the exit up to its whole time limit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/proc.h"
#include "common/result.h"

namespace tovrin {

inline constexpr std::size_t kWorkerInputCap = 2'097'152;
inline constexpr std::size_t kWorkerOutputCap = 2'097'152;
inline constexpr std::chrono::milliseconds kWorkerExitedGrace{500};

struct WorkerOutput {
  proc::ExitStatus status;
  // Named for the streams; `stdout` and `stderr` themselves are C macros.
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A caller that expects a larger answer on standard output than the usual
// 2 MiB (a list of many jobs) raises that stream's cap and names its own
// message for passing it. Standard error keeps 2 MiB.
struct WorkerOutputLimit {
  std::size_t stdout_cap = kWorkerOutputCap;
  std::string stdout_message = {};  // empty: "{label} output exceeded the 2 MiB safety limit"
};

// A caller that follows a run while it goes (an answer shown as it grows):
// each piece of standard output as it arrives, in order, on the runner's
// thread (the pieces are also kept in the result as usual); and a question
// asked at least every quarter second, whose false ends the child's whole
// group at once and fails the run with "{label} was stopped". Without
// either, the run is as before.
struct WorkerWatch {
  std::function<void(std::string_view piece)> stdout_data;
  std::function<bool()> keep_going;
};

// `command` carries the program, its arguments and environment additions; the
// runner makes the child a group leader with piped output and, when input is
// given, piped input (the null device otherwise). Every failure is one
// message naming the run by `label`; the log target is "tovrin::worker".
Result<WorkerOutput> run_bounded_worker(
    proc::Command command, unsigned timeout_seconds, std::string_view label,
    std::optional<std::string_view> input = std::nullopt, const WorkerOutputLimit& limit = {},
    const WorkerWatch& watch = {}
);

// The child subreaper the programs are installed with.
inline constexpr std::string_view kReaperProgram = "tovrin-reaper";

// From now on every run starts its child below kReaperProgram from `dir`
// (the folder of the running program's sidecars), which ends what the
// child started and detached from its group (setsid) when the run ends;
// without it such a process lives on. Called once, at start-up. A child's
// exit status, its signal and a child that cannot be started read as they
// do without it. False, and nothing changes, when `dir` holds no reaper.
bool use_bounded_worker_reaper(const std::filesystem::path& dir);

// A stopped reaper gives its child the runner's own grace after SIGTERM and
// then sweeps the tree with SIGKILL; whoever stops it gives it this much
// more than the child's grace before killing it, which would leave the
// detached processes to live on.
inline constexpr std::chrono::milliseconds kWorkerReaperMargin{1000};

// For a client started outside the runner (one kept running, or watched by
// its own loop): puts `command` below the chosen reaper, the reaper first
// and the program and its arguments after, so what the client detaches ends
// when it ends, is stopped, or its starter ends. The child's pidfd then
// reads as ended once the client and all it started have. False, and the
// command unchanged, when no reaper was chosen.
bool start_below_bounded_worker_reaper(proc::Command& command);

// Ends every run in flight as a time-out would (SIGTERM to the child's group,
// up to 250 ms, SIGKILL, reaped), each failing with "{label} was stopped
// because the application is closing", and refuses every later run with that
// message before its child starts. Returns once the runs in flight have
// stopped their children. Called once, when the application exits.
void stop_all_bounded_workers();

}  // namespace tovrin
