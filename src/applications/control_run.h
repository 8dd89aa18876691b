#pragma once
// One-shot runs of `tovrin-control`: every browser step of an application and
// job discovery is one run of the program, given one request and ended as
// soon as it printed one answer. The run locates the program, writes the
// request file (owner-only, in the application cache folder, deleted however
// the run ends), starts the program under the bounded runner with the
// desktop's process id in TOVRIN_OWNER_PID, and reads its standard output as
// one JSON document. What differs between the step kinds (label, time limit,
// file kind, messages, the hand-off's time-out hint, the output cap) is one
// row each of one table.
//
// Runs block: call them from a worker thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applications/managed_browser.h"
#include "common/json/value.h"
#include "common/result.h"
#include "rules/candidate_profile.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::applications {

struct ControlLimits {
  unsigned step_seconds = 90;       // inspection, execution and the hand-off steps
  unsigned discovery_seconds = 60;  // job discovery
};

// What a control run needs of the application. Tests point the folders at
// temporary ones and shorten the limits.
struct ControlContext {
  ManagedBrowserHost browser;
  PathResolver cache_dir;                        // the application cache folder, for request files
  PathResolver program_dir;                      // the folder tovrin-control is taken from
  repository::Repository* repository = nullptr;  // execution reads the stored claim here
  ControlLimits limits = {};
};

enum class ControlStep { inspect, execute, handoff, discovery };

// Everything that tells one step kind's runs and messages from another's.
// A message prefix left empty means the error's text alone.
struct ControlStepKind {
  ControlStep step;
  std::string_view label;
  unsigned ControlLimits::*limit;
  std::string_view file_kind;          // empty: the request travels on the command line
  std::string_view missing_program;    // followed by the program's path
  std::string_view cache_unavailable;  // followed by the resolver's error
  std::string_view create_failed;      // followed by the system's error
  std::string_view write_failed;       // followed by the system's error
  std::string_view failed;             // followed by the standard-error excerpt
  std::string_view invalid;            // followed by the parser's message
  std::string_view timeout_hint;       // added to the runner's time-out message
  std::size_t stdout_cap;
  std::string_view stdout_message;  // empty: the runner's own
};

const ControlStepKind& control_step_kind(ControlStep step);

// A program's answer: its standard output, which parsed as one JSON
// document, without the white space around it, and the parsed value.
struct ControlAnswer {
  std::string text;
  json::Value value;
};

// One run's command line: `before`, then the request file's path (for the
// kinds that have one), then `after`.
struct ControlInvocation {
  ControlStep step;
  std::vector<std::string> before;
  std::vector<std::string> after = {};
  std::string request = {};  // the request file's compact JSON text
};

// The run itself, from locating the program to reading its answer.
Result<ControlAnswer> run_control(const ControlContext& context, const ControlInvocation& invocation);

// A finished run's standard output as its answer: one JSON document, or the
// kind's invalid-answer message with the parser's.
Result<ControlAnswer> read_control_answer(const ControlStepKind& kind, std::string_view stdout_bytes);

// The shared run of the six hand-off and resume steps: checks and reaches the
// endpoint (starting the managed browser when nobody answers), then runs
// `mode` with `request` and "--cdp" and the endpoint as the page sent it.
Result<ControlAnswer> run_application_handoff_worker(
    ControlContext& context, std::string_view cdp_url, std::string_view mode, std::string request
);

// A request file's name for a kind: "application-{kind}-{uuid}.json".
bool is_request_file_name(std::string_view name);

// Deletes the request files a run left behind when the desktop ended in the
// middle of it: each holds the candidate's profile.
void sweep_stale_request_files(const std::filesystem::path& cache_dir);

// What the desktop itself says about the application a request is for,
// whatever the page sent under the same names.
struct ApplicationFacts {
  std::string company;                 // `applicationCompany`, always sent
  std::string country = {};            // `applicationCountry`, sent when known
  std::string cover_letter_text = {};  // `coverLetterText`, sent when known
};

// The profile as a request carries it: the 42 members of the profile, then
// the page's further profile facts taken from `raw` (the profile argument as
// the page sent it; camelCase names from one list, texts, booleans and lists
// of texts only), then `facts`.
std::string request_profile_json(
    const rules::CandidateProfile& profile, const json::Value* raw, const ApplicationFacts& facts
);

}  // namespace tovrin::applications
