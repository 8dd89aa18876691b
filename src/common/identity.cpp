#include "common/identity.h"

namespace tovrin::identity {

std::string bridge_address() { return "http://" + std::string(kLoopbackHost) + ":" + std::to_string(kBridgePort); }

std::vector<std::string> bridge_page_origins() {
  const std::string port = std::to_string(kBridgePort);
  return {"http://" + std::string(kLoopbackHost) + ":" + port, "http://localhost:" + port};
}

std::string managed_browser_endpoint() { return std::string(kLoopbackHost) + ":" + std::to_string(kManagedBrowserPort); }

}  // namespace tovrin::identity
