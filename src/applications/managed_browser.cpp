#include "applications/managed_browser.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/cdp_endpoint.h"
#include "common/control_program.h"
#include "common/json/reader.h"
#include "common/log.h"
#include "common/private_files.h"
#include "common/regular_file.h"
#include "common/text.h"

namespace tovrin::applications {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tovrin::browser";
constexpr std::string_view kProfileFolder = "managed-browser-profile";
constexpr std::string_view kActivePortFile = "DevToolsActivePort";
constexpr std::string_view kPreferencesFile = "Default/Preferences";
constexpr std::string_view kCleanExitType = "Normal";
constexpr std::string_view kKeeperProgram = "tovrin-worker";
constexpr std::string_view kKeeperJob = "browser-keeper";
constexpr auto kProbePause = 250ms;
// The keeper gives the browser its grace to save the user's sign-ins; the
// desktop waits a little longer before it kills the keeper's group itself.
constexpr auto kExitGrace = 5000ms;
// A DevToolsActivePort file is two short lines.
constexpr std::size_t kActivePortFileCap = 4096;

std::string seconds_text(std::chrono::seconds limit) { return std::to_string(limit.count()) + " seconds"; }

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

// The port of a normalised endpoint ("127.0.0.1:{port}", "[::1]:{port}").
std::string_view port_of(std::string_view endpoint) {
  auto colon = endpoint.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : endpoint.substr(colon + 1);
}

// Waits for the started browser to prove itself, while its keeper runs.
Result<std::string> wait_until_proven(
    proc::Child& keeper, const fs::path& profile_dir, std::chrono::seconds limit, std::string_view failure
) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto endpoint = proven_browser_endpoint(profile_dir)) return *endpoint;
    if (Clock::now() >= deadline) return fail(std::string(failure));
    auto ended = TRY(with_context(keeper.wait_for(kProbePause), "Could not inspect managed browser process: "));
    if (ended) {
      // A browser that gave its profile to one already running ends at
      // once: that one is used when it proves to be ours.
      if (auto endpoint = proven_browser_endpoint(profile_dir)) return *endpoint;
      log::info(kLogTarget, "managed browser exited with " + ended->to_string());
      return fail("Tovrin's managed browser ended as it started; Open a browser step again to retry");
    }
  }
}

}  // namespace

bool managed_browser_answers(std::string_view endpoint) {
  return cdp_loopback_get(endpoint, "/json/version").has_value();
}

std::optional<DevToolsActivePort> parse_devtools_active_port(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = text.substr(0, newline);
  std::string_view path = text.substr(newline + 1);
  if (const auto end = path.find('\n'); end != std::string_view::npos) {
    if (!text::trim(path.substr(end)).empty()) return std::nullopt;
    path = path.substr(0, end);
  }
  std::uint16_t port = 0;
  const auto [stop, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || stop != port_text.data() + port_text.size() || port == 0)
    return std::nullopt;
  constexpr std::string_view kPrefix = "/devtools/browser/";
  if (!path.starts_with(kPrefix) || path.size() == kPrefix.size()) return std::nullopt;
  const bool plain = std::all_of(path.begin() + kPrefix.size(), path.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
  if (!plain) return std::nullopt;
  return DevToolsActivePort{port, std::string(path)};
}

Status mark_browser_exit_clean(const fs::path& profile_dir) {
  const fs::path file = profile_dir / kPreferencesFile;
  auto text = read_regular_file(file, kMaxBrowserPreferencesBytes);
  if (!text || text->size() > kMaxBrowserPreferencesBytes) return {};
  auto preferences = json::parse(*text);
  if (!preferences || !preferences->is_object()) return {};
  json::Value& profile = (*preferences)["profile"];
  if (profile.is_null()) profile = json::Value::object();
  if (!profile.is_object()) return {};
  const auto exit_type = profile.find("exit_type");
  const auto cleanly = profile.find("exited_cleanly");
  if (exit_type != profile.end() && *exit_type == kCleanExitType && cleanly != profile.end() && *cleanly == true)
    return {};
  profile["exit_type"] = kCleanExitType;
  profile["exited_cleanly"] = true;
  return write_private_file_atomically(file, preferences->dump());
}

std::optional<std::string> proven_browser_endpoint(const fs::path& profile_dir) {
  auto text = read_regular_file(profile_dir / kActivePortFile, kActivePortFileCap);
  if (!text || text->size() > kActivePortFileCap) return std::nullopt;
  const auto active = parse_devtools_active_port(*text);
  if (!active) return std::nullopt;
  const std::string endpoint = std::string(identity::kLoopbackHost) + ":" + std::to_string(active->port);
  auto version = cdp_loopback_get(endpoint, "/json/version");
  if (!version) return std::nullopt;
  auto value = json::parse(*version);
  if (!value || !value->is_object()) return std::nullopt;
  const auto url = value->find("webSocketDebuggerUrl");
  if (url == value->end() || !url->is_string()) return std::nullopt;
  // The id is a fresh random one per browser start, readable only through
  // the profile folder: a stale file whose port another process took does
  // not pass.
  if (url->get_ref<const std::string&>() != "ws://" + endpoint + active->browser_path) return std::nullopt;
  return endpoint;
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

std::vector<std::string> managed_browser_arguments(
    const fs::path& profile_dir, const std::vector<std::string>& extra_args
) {
  std::vector<std::string> args = {
      // The browser picks a free port and names it in the profile.
      "--remote-debugging-port=0",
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

Result<std::string> ensure_managed_browser(ManagedBrowserHost& host) {
  fs::path data_dir = TRY(host.data_dir());
  const fs::path profile_dir = data_dir / kProfileFolder;
  // The ready case costs one loopback request and no lock.
  if (auto endpoint = proven_browser_endpoint(profile_dir)) return *endpoint;

  auto held = host.process.lock();
  if (!held) return fail("managed browser lock failed");
  if (auto endpoint = proven_browser_endpoint(profile_dir)) return *endpoint;

  std::optional<proc::Child>& keeper = **held;
  if (keeper) {
    auto state = TRY(with_context(keeper->try_wait(), "Could not inspect managed browser process: "));
    if (state) {
      log::info(kLogTarget, "managed browser exited with " + state->to_string());
      (void)keeper->reap();
      keeper.reset();
    } else {
      return wait_until_proven(
          *keeper, profile_dir, host.ready_limit,
          "Tovrin's managed browser process is running, but its debugging endpoint did not "
          "become ready within " +
              seconds_text(host.ready_limit)
      );
    }
  }

  if (auto error = create_private_directories_code(profile_dir)) return fail(error.message());
  // The profile holds the user's sign-ins: one left open by an older version
  // is closed too.
  std::error_code ec;
  fs::permissions(profile_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());
  // A file left by an earlier browser must not be read as this one's.
  fs::remove(profile_dir / kActivePortFile, ec);
  // Only a question at start is at stake: a profile that cannot be written is started as it is.
  if (auto marked = mark_browser_exit_clean(profile_dir); !marked)
    log::info(kLogTarget, "managed browser profile not marked clean: " + marked.error());
  fs::path resource_dir = TRY(host.resource_dir());

  auto candidates = host.candidates ? *host.candidates : managed_browser_candidates(data_dir, resource_dir);
  auto found = std::find_if(candidates.begin(), candidates.end(), is_file);
  if (found == candidates.end()) return fail("Tovrin's managed browser is not installed");
  // The keeper would only report this after it started; said here, the
  // message is the one a direct start gives.
  if (::access(found->c_str(), X_OK) != 0)
    return fail("Could not restart Tovrin's managed browser: " + proc::error_text(errno));

  proc::Command command;
  command.program = host.keeper ? *host.keeper : resource_dir / kKeeperProgram;
  command.args = {std::string(kKeeperJob), found->string()};
  for (auto& arg : managed_browser_arguments(profile_dir, host.extra_args)) command.args.push_back(std::move(arg));
  command.stdin_mode = proc::Stdio::null;
  command.stdout_mode = proc::Stdio::inherit;
  command.stderr_mode = proc::Stdio::inherit;
  command.own_process_group = true;
  set_owner_pid_env(command, ::getpid());
  keeper = TRY(with_context(proc::spawn(std::move(command)), "Could not restart Tovrin's managed browser: "));
  log::info(kLogTarget, "managed browser starting");

  return wait_until_proven(
      *keeper, profile_dir, host.ready_limit,
      "Tovrin's managed browser did not become ready within " + seconds_text(host.ready_limit) +
          "; Open a browser step again to keep waiting"
  );
}

Result<bool> names_managed_browser(const ManagedBrowserHost& host, std::string_view cdp_url) {
  const std::string endpoint = TRY(normalize_cdp_endpoint(cdp_url));
  // The usual endpoint names the desktop's own browser on any loopback
  // address: whatever else holds that port is never spoken to.
  return text::trim(cdp_url).empty() || port_of(endpoint) == port_of(host.usual_endpoint);
}

Result<std::string> running_managed_browser(const ManagedBrowserHost& host) {
  const fs::path data_dir = TRY(host.data_dir());
  if (auto endpoint = proven_browser_endpoint(data_dir / kProfileFolder)) return *endpoint;
  return fail("Tovrin's managed browser is not running; Open a browser step to start it");
}

Result<std::string> reach_browser(ManagedBrowserHost& host, std::string_view cdp_url) {
  if (TRY(names_managed_browser(host, cdp_url))) return ensure_managed_browser(host);
  const std::string endpoint = TRY(normalize_cdp_endpoint(cdp_url));
  if (!managed_browser_answers(endpoint))
    return fail(
        "No browser answers at " + endpoint +
        "; Start that browser with its remote debugging port, or clear the browser address to use "
        "Tovrin's managed browser"
    );
  return endpoint;
}

std::string browser_address(std::string_view endpoint) { return "http://" + std::string(endpoint); }

Status stop_managed_browser(ManagedBrowserProcess& process) {
  auto held = process.lock();
  if (!held) return fail("managed browser process lock");
  std::optional<proc::Child> keeper = std::move(**held);
  (*held)->reset();
  if (keeper) keeper->terminate(kExitGrace);
  return {};
}

}  // namespace tovrin::applications
