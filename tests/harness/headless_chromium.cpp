#include "harness/headless_chromium.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tovrin::testing {

namespace fs = std::filesystem;

HeadlessChromium::HeadlessChromium(ChromiumOptions options) {
  const fs::path& home = home_.path();
  // Without the last switch each window preloads its address bar's popup in
  // two renderers of its own, for a popup no test opens.
  std::vector<std::string> argv = {
      "/usr/bin/chromium",
      "--headless=new",
      "--remote-debugging-port=0",
      "--remote-debugging-address=127.0.0.1",
      "--user-data-dir=" + (home / "profile").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-gpu",
      "--password-store=basic",
      "--window-size=1280,800",
      "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup"};
  // The sandbox needs user namespaces that root in a container may not have.
  if (::geteuid() == 0) argv.emplace_back("--no-sandbox");
  if (!options.host_resolver_rules.empty()) argv.push_back("--host-resolver-rules=" + options.host_resolver_rules);
  if (!options.trusted_spki.empty()) {
    std::string list;
    for (const auto& hash : options.trusted_spki) list += (list.empty() ? "" : ",") + hash;
    argv.push_back("--ignore-certificate-errors-spki-list=" + list);
  }
  for (auto& arg : options.extra_args) argv.push_back(arg);
  argv.emplace_back("about:blank");
  child_ = std::make_unique<Child>(
      argv, ChildOptions{.environment = {{"HOME", home.string()}}, .log = home / "chromium.log"}
  );

  // A loaded machine may take long to start a browser; the limit only
  // catches one that never comes up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  const fs::path port_file = home / "profile" / "DevToolsActivePort";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    std::string port;
    // The file is written whole, but it may be read while being written.
    if (in && std::getline(in, port) && !port.empty() && !in.eof()) {
      endpoint_ = "127.0.0.1:" + port;
      return;
    }
    if (!child_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string log = read_text(home_ / "chromium.log");
  kill();
  throw std::runtime_error("headless Chromium did not open its endpoint: " + log.substr(0, 2000));
}

HeadlessChromium::~HeadlessChromium() { kill(); }

void HeadlessChromium::kill() {
  if (child_) child_->kill_now();
}

}  // namespace tovrin::testing
