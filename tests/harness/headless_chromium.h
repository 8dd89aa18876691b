#pragma once
// Debian's Chromium, headless, for every browser test: a throw-away profile,
// a DevTools endpoint on 127.0.0.1 at a port the browser picks itself (read
// from the profile's DevToolsActivePort), background networking off.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/child.h"
#include "harness/temp_dir.h"

namespace tovrin::testing {

struct ChromiumOptions {
  // "MAP * 127.0.0.1:8443" and the like: send host names to fixtures.
  std::string host_resolver_rules = {};
  // Base64 SHA-256 hashes of public keys whose certificates are accepted
  // for any host (a fixture's certificate made at test time).
  std::vector<std::string> trusted_spki = {};
  std::vector<std::string> extra_args = {};
};

class HeadlessChromium {
 public:
  // Starts the browser and waits (generously) for its endpoint; throws when
  // it does not come up.
  explicit HeadlessChromium(ChromiumOptions options = {});
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;

  // "127.0.0.1:PORT"
  const std::string& endpoint() const { return endpoint_; }
  const std::filesystem::path& profile() const { return home_.path(); }
  // Ends the browser at once (SIGKILL to its process group).
  void kill();

 private:
  TempDir home_{"tovrin-chromium"};
  std::string endpoint_;
  std::unique_ptr<Child> child_;
};

}  // namespace tovrin::testing
