#pragma once
// The browser the desktop keeps for the user: a Chromium-family browser with
// a profile of its own and a debugging endpoint on loopback.
//
// The endpoint is proven, never assumed. Whatever listens on a well-known
// port may be another program, another user's among them, and would then
// receive page contents, form values and the résumé of every application.
// So the browser is started with "--remote-debugging-port=0": it picks a
// free port and writes it, with its own browser id, to "DevToolsActivePort"
// in the profile folder, which only this user can read. The browser is the
// desktop's only when the port in that file answers and reports the id in
// that file (the path of its `webSocketDebuggerUrl`).
//
// Commands name the browser by a `cdpUrl`. The managed browser's usual
// endpoint (identity::kManagedBrowserEndpoint, and any loopback address with
// that port) and an empty one mean the desktop's own browser wherever its
// port now is: `reach_browser` maps them, and nothing on the usual port is
// ever spoken to. Any
// other loopback endpoint is a browser the user started by hand and is used
// as it is.
//
// The browser runs under the keeper (`tovrin-worker browser-keeper`), which
// leads a process group of its own and ends the browser and every helper it
// left running when the browser ends, at the desktop's exit, and when the
// desktop is killed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/identity.h"
#include "common/proc.h"
#include "common/result.h"
#include "applications/limits.h"

namespace tovrin::applications {

// The keeper of the browser this run started, if any. Empty at start.
using ManagedBrowserProcess = Guarded<std::optional<proc::Child>>;

using PathResolver = std::function<Result<std::filesystem::path>()>;

// What ensure_managed_browser needs of the application.
struct ManagedBrowserHost {
  ManagedBrowserProcess& process;
  PathResolver data_dir;      // the application data directory
  PathResolver resource_dir;  // the application resource directory (tovrin-worker is there)
  // Tests only: arguments added before the first page ("--headless=new",
  // and the switches that keep a test browser off the network on its own
  // behalf), and a candidate list that replaces the installed ones.
  std::vector<std::string> extra_args = {};
  std::optional<std::vector<std::filesystem::path>> candidates = std::nullopt;
  // Tests only: the keeper program in place of {resource_dir}/tovrin-worker,
  // and the endpoint taken as the managed browser's usual one.
  std::optional<std::filesystem::path> keeper = std::nullopt;
  std::string usual_endpoint = std::string(identity::kManagedBrowserEndpoint);
  // Tests only: a shorter wait for a browser that never answers.
  std::chrono::seconds ready_limit = kManagedBrowserReadyLimit;
};

// The browsers tried in order, the first that exists being used: the
// Chrome for Testing and Chromium folders in the data directory, then in the
// resource directory, then google-chrome and google-chrome-stable on PATH,
// then Debian's /usr/bin/chromium.
std::vector<std::filesystem::path> managed_browser_candidates(
    const std::filesystem::path& data_dir, const std::filesystem::path& resource_dir
);

// The launch arguments for a profile: a debugging port the browser picks
// (port 0) on 127.0.0.1, the profile, no first-run and no default-browser
// check, "--no-sandbox" only when running as root, then `extra_args`, then
// "about:blank".
std::vector<std::string> managed_browser_arguments(
    const std::filesystem::path& profile_dir, const std::vector<std::string>& extra_args
);

// Chromium offers "Restore pages?" at a start whose profile says the last
// run did not end cleanly, which is how the keeper's end at the desktop's
// quit reads (a signal, then the group's kill after the grace). The
// desktop's browser keeps no pages to restore, so before each start the
// profile's preferences ("Default/Preferences") say the last exit was
// normal: `profile.exit_type` "Normal" and `profile.exited_cleanly` true,
// every other member kept. A profile without that file (a first start), or
// whose file is over kMaxBrowserPreferencesBytes or no JSON object, is left
// as it is. Fails only when the file could not be written back (the start
// then goes on without it).
Status mark_browser_exit_clean(const std::filesystem::path& profile_dir);

// The profile's "DevToolsActivePort": the port on its first line, the
// browser's path ("/devtools/browser/{id}") on its second.
struct DevToolsActivePort {
  std::uint16_t port = 0;
  std::string browser_path;
};
std::optional<DevToolsActivePort> parse_devtools_active_port(std::string_view text);

// The endpoint ("127.0.0.1:{port}") when the browser named by the profile's
// DevToolsActivePort answers there with the same browser id; none otherwise.
std::optional<std::string> proven_browser_endpoint(const std::filesystem::path& profile_dir);

// True when a browser answers on `endpoint` now (its version endpoint).
bool managed_browser_answers(std::string_view endpoint);

// Makes sure the desktop's own browser runs and answers, starting it when it
// does not, and gives its endpoint ("127.0.0.1:{port}"). Blocks up to
// kManagedBrowserReadyLimit while a browser starts; log target
// "tovrin::browser". A browser that never answers is left running under its
// keeper, and the next call waits for it again.
Result<std::string> ensure_managed_browser(ManagedBrowserHost& host);

// The endpoint a command's `cdpUrl` reaches (see above): the desktop's own
// browser for its usual endpoint or an empty text, else the user's browser
// at that loopback endpoint once it answers.
Result<std::string> reach_browser(ManagedBrowserHost& host, std::string_view cdp_url);

// Whether a `cdpUrl` names the desktop's own browser; the endpoint rule's
// message when it names no loopback endpoint at all.
Result<bool> names_managed_browser(const ManagedBrowserHost& host, std::string_view cdp_url);

// The endpoint of the desktop's own browser when it runs and proves to be
// ours, without starting it.
Result<std::string> running_managed_browser(const ManagedBrowserHost& host);

// An endpoint as the `--cdp` argument of the control program.
std::string browser_address(std::string_view endpoint);

// At exit: the keeper of the browser this run started gets SIGTERM and the
// time to let the browser save its profile, then its group SIGKILL, and is
// reaped. Fails only when the holder's lock is broken ("managed browser
// process lock").
Status stop_managed_browser(ManagedBrowserProcess& process);

}  // namespace tovrin::applications
