#include "applications/control_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/bounded_worker.h"
#include "common/cdp_endpoint.h"
#include "common/control_program.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/private_files.h"
#include "common/proc.h"
#include "common/random.h"
#include "rules/profile_json.h"

namespace tovrin::applications {
namespace {

namespace fs = std::filesystem;

// Discovery lists up to kMaxDiscoveredJobs (limits.h) jobs with their
// descriptions, more than 2 MiB.
constexpr std::size_t kDiscoveryStdoutCap = 8 * 1'048'576;

constexpr std::array<ControlStepKind, 4> kStepKinds = {{
    {ControlStep::inspect, "application inspection", &ControlLimits::step_seconds, "inspect",
     "Application inspection worker is missing: ", "Application cache is unavailable: ",
     "Could not create protected inspection request: ", "Could not write inspection request: ",
     "Application inspection failed: ", "Application inspection returned invalid data: ", "", kWorkerOutputCap, ""},
    {ControlStep::execute, "application execution", &ControlLimits::step_seconds, "execute",
     "Application worker is missing: ", "", "", "",
     "Application execution failed: ", "Application execution returned invalid data: ", "", kWorkerOutputCap, ""},
    {ControlStep::handoff, "application handoff worker", &ControlLimits::step_seconds, "handoff",
     "Application handoff worker is missing: ", "Application cache is unavailable: ", "", "",
     "Application handoff failed: ", "Application handoff returned invalid data: ",
     "; restart the managed browser before retrying", kWorkerOutputCap, ""},
    {ControlStep::discovery, "application discovery", &ControlLimits::discovery_seconds, "",
     "Application discovery worker is missing: ", "", "", "",
     "Application discovery failed: ", "Application discovery returned invalid data: ", "", kDiscoveryStdoutCap,
     "Application discovery response exceeded the 8 MiB safety limit"},
}};

constexpr std::array<std::string_view, 3> kFileKinds = {"inspect", "execute", "handoff"};

// The page's profile facts beyond the 42 members that planning reads. Only
// these pass, and only as texts, booleans or lists of texts.
constexpr std::array<std::string_view, 20> kExtraProfileFacts = {
    "applicationAccountPolicy",
    "clientFacingConsultingSummary",
    "demographicFallbackPolicy",
    "disabilityStatus",
    "externalCommunicationPolicy",
    "fullStackExperienceSummary",
    "healthConditionStatus",
    "indiaWorkAuthorizationBasisExpiry",
    "languages",
    "nationality",
    "ofacRestrictedCountryStatus",
    "over18",
    "specialApplicationInstructions",
    "technicalSkillsSummary",
    "usSponsorshipRequired",
    "usWorkAuthorization",
    "verificationCodePolicy",
    "veteranStatus",
    "willingToRelocate",
    "willingToWorkOnsite",
};

bool is_text_list(const json::Value& value) {
  return value.is_array() && std::ranges::all_of(value, [](const json::Value& item) { return item.is_string(); });
}

std::string with_prefix(std::string_view prefix, std::string_view error) {
  return std::string(prefix) + std::string(error);
}

// A request file from its creation to its deletion, which happens however
// the run ends (a failed write included).
class RequestFile {
 public:
  explicit RequestFile(fs::path path) : path_(std::move(path)) {}
  RequestFile(const RequestFile&) = delete;
  RequestFile& operator=(const RequestFile&) = delete;
  ~RequestFile() { remove(); }

  const fs::path& path() const { return path_; }
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    path_.clear();
  }

 private:
  fs::path path_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(proc::error_text(errno));
    }
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Creates the file new (never through a link, never over an existing one),
// owner-only, and writes the request into it.
Result<std::unique_ptr<RequestFile>> write_request_file(
    const ControlContext& context, const ControlStepKind& kind, std::string_view request
) {
  auto cache = context.cache_dir();
  if (!cache) return fail(with_prefix(kind.cache_unavailable, cache.error()));
  if (auto error = create_private_directories_code(*cache)) return fail(error.message());
  const fs::path path = *cache / ("application-" + std::string(kind.file_kind) + "-" + random::uuid_v4() + ".json");
  proc::UniqueFd fd(open_private_file(path, O_WRONLY | O_EXCL | O_NOFOLLOW));
  if (!fd) return fail(with_prefix(kind.create_failed, proc::error_text(errno)));
  auto file = std::make_unique<RequestFile>(path);
  if (auto written = write_all(fd.get(), request); !written)
    return fail(with_prefix(kind.write_failed, written.error()));
  if (::close(fd.release()) != 0) return fail(with_prefix(kind.write_failed, proc::error_text(errno)));
  return file;
}

std::string_view trim_json_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

const ControlStepKind& control_step_kind(ControlStep step) {
  return *std::ranges::find(kStepKinds, step, &ControlStepKind::step);
}

Result<ControlAnswer> run_control(const ControlContext& context, const ControlInvocation& invocation) {
  const ControlStepKind& kind = control_step_kind(invocation.step);
  const fs::path dir = TRY(context.program_dir());
  const fs::path program = TRY(locate_control_program(dir, kind.missing_program));

  std::unique_ptr<RequestFile> file;
  if (!kind.file_kind.empty()) file = TRY(write_request_file(context, kind, invocation.request));

  proc::Command command;
  command.program = program;
  command.args = invocation.before;
  if (file) command.args.push_back(file->path().string());
  command.args.insert(command.args.end(), invocation.after.begin(), invocation.after.end());
  set_owner_pid_env(command, ::getpid());

  const unsigned limit = context.limits.*kind.limit;
  auto run = run_bounded_worker(
      std::move(command), limit, kind.label, std::nullopt, {kind.stdout_cap, std::string(kind.stdout_message)}
  );
  if (file) file->remove();
  if (!run) {
    std::string message = std::move(run).error();
    if (!kind.timeout_hint.empty() &&
        message.find("exceeded " + std::to_string(limit) + " seconds") != std::string::npos)
      message += kind.timeout_hint;
    return fail(std::move(message));
  }
  if (!run->status.success()) return fail(with_prefix(kind.failed, stderr_excerpt(run->stderr_bytes)));
  return read_control_answer(kind, run->stdout_bytes);
}

Result<ControlAnswer> read_control_answer(const ControlStepKind& kind, std::string_view stdout_bytes) {
  auto value = json::parse(stdout_bytes);
  if (!value) return fail(with_prefix(kind.invalid, value.error()));
  return ControlAnswer{std::string(trim_json_space(stdout_bytes)), std::move(*value)};
}

Result<ControlAnswer> run_application_handoff_worker(
    ControlContext& context, std::string_view cdp_url, std::string_view mode, std::string request
) {
  const std::string endpoint = TRY(reach_browser(context.browser, cdp_url));
  return run_control(
      context, {ControlStep::handoff, {std::string(mode)}, {"--cdp", browser_address(endpoint)}, std::move(request)}
  );
}

bool is_request_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "application-", kSuffix = ".json";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  return std::ranges::any_of(kFileKinds, [name](std::string_view kind) {
    return name.size() == kind.size() + 1 + 36 && name.starts_with(kind) && name[kind.size()] == '-' &&
           random::is_uuid(name.substr(kind.size() + 1));
  });
}

void sweep_stale_request_files(const fs::path& cache_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_request_file_name(it->path().filename().string())) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

std::string request_profile_json(
    const rules::CandidateProfile& profile, const json::Value* raw, const ApplicationFacts& facts
) {
  std::string out = json::to_text(profile);
  out.pop_back();  // the closing brace: the facts below join the same object
  auto member = [&out](std::string_view key) {
    out += ',';
    json::write_string(out, key);
    out += ':';
  };
  if (raw && raw->is_object()) {
    for (std::string_view key : kExtraProfileFacts) {
      const auto found = raw->find(key);
      if (found == raw->end()) continue;
      if (!found->is_string() && !found->is_boolean() && !is_text_list(*found)) continue;
      member(key);
      json::write_value(out, *found);
    }
  }
  member("applicationCompany");
  json::write_string(out, facts.company);
  // Absent rather than empty: a fact nobody knows is not a blank answer.
  if (!facts.country.empty()) {
    member("applicationCountry");
    json::write_string(out, facts.country);
  }
  if (!facts.cover_letter_text.empty()) {
    member("coverLetterText");
    json::write_string(out, facts.cover_letter_text);
  }
  out += '}';
  return out;
}

}  // namespace tovrin::applications
