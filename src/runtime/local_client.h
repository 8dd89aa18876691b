#pragma once
// Running the user's local AI command-line clients ("codex", "claude") to
// completion: found by find_cli_executable, run by run_bounded_worker.
//
// When the search finds nothing, find_cli_executable falls back to the bare
// name, which the process layer would start relative to the working
// directory, the one folder the search refuses. Such a run fails as starting
// a missing program does, and nothing is started.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_worker.h"
#include "common/result.h"

namespace tovrin::runtime {

// `environment`: variables set for the client on top of ours.
Result<WorkerOutput> run_local_client(
    std::string_view name, std::vector<std::string> args, unsigned timeout_seconds, std::string_view label,
    std::optional<std::string_view> input = std::nullopt,
    std::vector<std::pair<std::string, std::string>> environment = {}
);

// A stream of the client as text: invalid UTF-8 replaced, white space trimmed.
std::string client_text(std::string_view bytes);

}  // namespace tovrin::runtime
