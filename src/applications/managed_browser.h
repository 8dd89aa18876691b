#pragma once
// The browser the desktop keeps for the user: a Chromium-family browser with
// a profile of its own and a debugging endpoint on loopback. A browser that
// already answers on the endpoint is used whoever started it; only one that
// this run started is held in ManagedBrowserProcess and stopped at exit.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/proc.h"
#include "common/result.h"

namespace tovrin::applications {

// The browser this run started, if any. Empty at start.
using ManagedBrowserProcess = Guarded<std::optional<proc::Child>>;

using PathResolver = std::function<Result<std::filesystem::path>()>;

// What ensure_managed_browser needs of the application.
struct ManagedBrowserHost {
  ManagedBrowserProcess& process;
  PathResolver data_dir;      // the application data directory
  PathResolver resource_dir;  // the application resource directory
  // Tests only: arguments added before the first page ("--headless=new",
  // and the switches that keep a test browser off the network on its own
  // behalf), and a candidate list that replaces the installed ones.
  std::vector<std::string> extra_args = {};
  std::optional<std::vector<std::filesystem::path>> candidates = std::nullopt;
};

// The browsers tried in order, the first that exists being used: the
// Chrome for Testing and Chromium folders in the data directory, then in the
// resource directory, then google-chrome and google-chrome-stable on PATH,
// then Debian's /usr/bin/chromium.
std::vector<std::filesystem::path> managed_browser_candidates(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& resource_dir);

// The launch arguments for an endpoint ("127.0.0.1:{port}") and profile:
// the debugging port and address, the profile, no first-run and no
// default-browser check, "--no-sandbox" only when running as root, then
// `extra_args`, then "about:blank".
std::vector<std::string> managed_browser_arguments(std::string_view endpoint, const std::filesystem::path& profile_dir,
                                                   const std::vector<std::string>& extra_args);

// True when a browser answers on `endpoint` now (its version endpoint).
bool managed_browser_answers(std::string_view endpoint);

// Makes sure a browser answers on `endpoint` (normalised form), starting one
// when nobody does. Blocks for up to about five seconds while a browser
// starts; log target "tovrin::browser".
Status ensure_managed_browser(ManagedBrowserHost& host, std::string_view endpoint);

// At exit: the browser this run started gets SIGTERM and up to three seconds
// to save its profile before SIGKILL, and is reaped. Fails only when the
// holder's lock is broken ("managed browser process lock").
Status stop_managed_browser(ManagedBrowserProcess& process);

}  // namespace tovrin::applications
