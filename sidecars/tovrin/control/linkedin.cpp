#include "sidecars/tovrin/control/linkedin.h"

namespace tovrin::control {

Result<LinkedInOutcome> run_linkedin_step(BrowserController&, LinkedInStep, const cdp::Page&, std::string_view,
                                          std::string_view, const json::Value&) {
  return std::unexpected(std::string("LinkedIn applications are not supported by this build of tovrin-control"));
}

}  // namespace tovrin::control
