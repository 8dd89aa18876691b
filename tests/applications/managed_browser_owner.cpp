// A desktop as far as its managed browser goes, as a process the tests can
// kill: `managed_browser_owner DATA_DIR KEEPER CANDIDATE [BROWSER ARGUMENTS...]`
// makes sure the browser runs, prints its endpoint on a line, and waits. On
// SIGTERM it stops the browser as the desktop's exit does and ends 0; a
// failure is printed on standard error and ends 1.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "applications/managed_browser.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace tovrin;
  if (argc < 4) {
    std::fprintf(stderr, "usage: managed_browser_owner DATA_DIR KEEPER CANDIDATE [BROWSER ARGUMENTS...]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  const fs::path data = argv[1];
  applications::ManagedBrowserProcess process;
  applications::ManagedBrowserHost host{
      process, [&]() -> Result<fs::path> { return data; }, [&]() -> Result<fs::path> { return data / "resources"; }};
  host.keeper = argv[2];
  host.candidates = std::vector<fs::path>{argv[3]};
  host.extra_args.assign(argv + 4, argv + argc);
  auto endpoint = applications::ensure_managed_browser(host);
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  std::printf("%s\n", endpoint->c_str());
  std::fflush(stdout);
  int signo = 0;
  sigwait(&stop, &signo);
  return applications::stop_managed_browser(process) ? 0 : 1;
}
