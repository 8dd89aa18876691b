// Inspect, execute and resume: waiting for the planner and the executor.
#include "common/text.h"
#include "common/url.h"
#include "sidecars/tovrin/control/controller.h"

namespace tovrin::control {

namespace {

bool authoritative(std::string_view url) {
  auto parsed = parse_url(text::trim(url));
  return parsed && parsed->scheme() == "https" && !parsed->hostname().empty();
}

}  // namespace

Result<InspectionAnswer> BrowserController::inspect_application(std::string_view, std::string_view target_url,
                                                                const json::Value&) {
  if (!authoritative(target_url)) {
    return std::unexpected(std::string("Application inspection requires an authoritative HTTPS URL"));
  }
  return std::unexpected(std::string("not built yet"));
}
Result<ExecutionAnswer> BrowserController::execute_application(std::string_view target_id, std::string_view target_url,
                                                               const json::Value&, std::string_view approved) {
  if (!authoritative(target_url)) {
    return std::unexpected(std::string("Application execution requires an authoritative HTTPS URL"));
  }
  if (approved != target_id) return std::unexpected(std::string("Final submission approval does not match this target"));
  return std::unexpected(std::string("not built yet"));
}
Result<ExecutionAnswer> BrowserController::resume_application_handoff(std::string_view, std::string_view,
                                                                      const json::Value&, std::string_view) {
  return std::unexpected(std::string("not built yet"));
}

}  // namespace tovrin::control
