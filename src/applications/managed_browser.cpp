#include "applications/managed_browser.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/cdp_endpoint.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/private_files.h"

namespace tovrin::applications {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tovrin::browser";
constexpr int kReadyProbes = 20;
constexpr auto kProbePause = 250ms;
// Time the browser gets at exit to write the user's sign-ins to its profile.
constexpr auto kExitGrace = 3000ms;

bool wait_until_ready(std::string_view endpoint) {
  for (int i = 0; i < kReadyProbes; ++i) {
    std::this_thread::sleep_for(kProbePause);
    if (managed_browser_answers(endpoint)) return true;
  }
  return false;
}

std::vector<fs::path> on_path(std::string_view name) {
  std::vector<fs::path> found;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) found.push_back(fs::path(dir) / name);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return found;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool managed_browser_answers(std::string_view endpoint) {
  return cdp_loopback_get(endpoint, "/json/version").has_value();
}

std::vector<fs::path> managed_browser_candidates(const fs::path& data_dir, const fs::path& resource_dir) {
  std::vector<fs::path> candidates = {
      data_dir / "managed-browser" / "chrome-linux64" / "chrome",
      data_dir / "managed-browser" / "chrome-linux" / "chrome",
      resource_dir / "managed-chromium" / "chrome-linux64" / "chrome",
      resource_dir / "managed-chromium" / "chrome-linux" / "chrome",
  };
  for (std::string_view name : {"google-chrome", "google-chrome-stable"})
    for (auto& path : on_path(name)) candidates.push_back(std::move(path));
  candidates.emplace_back("/usr/bin/chromium");
  return candidates;
}

std::vector<std::string> managed_browser_arguments(std::string_view endpoint, const fs::path& profile_dir,
                                                   const std::vector<std::string>& extra_args) {
  auto colon = endpoint.rfind(':');
  std::string port(colon == std::string_view::npos ? identity::kManagedBrowserPortText : endpoint.substr(colon + 1));
  std::vector<std::string> args = {
      "--remote-debugging-port=" + port,
      "--remote-debugging-address=" + std::string(identity::kLoopbackHost),
      "--user-data-dir=" + profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
  };
  // This is the user's everyday signed-in browser: it keeps its own
  // background updates (certificate revocation lists among them) and sync.
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.emplace_back("about:blank");
  return args;
}

Status ensure_managed_browser(ManagedBrowserHost& host, std::string_view endpoint) {
  if (managed_browser_answers(endpoint)) return {};
  auto held = host.process.lock();
  if (!held) return fail("managed browser lock failed");
  if (managed_browser_answers(endpoint)) return {};

  std::optional<proc::Child>& child = **held;
  if (child) {
    auto state = TRY(with_context(child->try_wait(), "Could not inspect managed browser process: "));
    if (state) {
      log::info(kLogTarget, "managed browser exited with " + state->to_string());
      (void)child->reap();
      child.reset();
    } else {
      if (wait_until_ready(endpoint)) return {};
      return fail(
          "Tovrin's managed browser process is running, but its debugging endpoint did not "
          "become ready within five seconds");
    }
  }

  fs::path data_dir = TRY(host.data_dir());
  fs::path profile_dir = data_dir / "managed-browser-profile";
  if (auto error = create_private_directories_code(profile_dir)) return fail(error.message());
  // The profile holds the user's sign-ins: one left open by an older version
  // is closed too.
  std::error_code ec;
  fs::permissions(profile_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());
  fs::path resource_dir = TRY(host.resource_dir());

  auto candidates = host.candidates ? *host.candidates : managed_browser_candidates(data_dir, resource_dir);
  auto found = std::find_if(candidates.begin(), candidates.end(), is_file);
  if (found == candidates.end()) return fail("Tovrin's managed browser is not installed");

  proc::Command command;
  command.program = *found;
  command.args = managed_browser_arguments(endpoint, profile_dir, host.extra_args);
  command.stdin_mode = proc::Stdio::inherit;
  command.stdout_mode = proc::Stdio::inherit;
  command.stderr_mode = proc::Stdio::inherit;
  command.own_process_group = false;
  child = TRY(with_context(proc::spawn(std::move(command)), "Could not restart Tovrin's managed browser: "));

  if (wait_until_ready(endpoint)) return {};
  return fail("Tovrin's managed browser did not become ready within five seconds");
}

Status stop_managed_browser(ManagedBrowserProcess& process) {
  auto held = process.lock();
  if (!held) return fail("managed browser process lock");
  std::optional<proc::Child> child = std::move(**held);
  (*held)->reset();
  if (child) child->terminate(kExitGrace);
  return {};
}

}  // namespace tovrin::applications
