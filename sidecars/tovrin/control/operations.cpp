// Inspect, execute and resume: waiting for the planner and the executor.
#include "sidecars/tovrin/control/controller.h"

namespace tovrin::control {

Result<InspectionAnswer> BrowserController::inspect_application(std::string_view, std::string_view,
                                                                const json::Value&) {
  return std::unexpected(std::string("not built yet"));
}
Result<ExecutionAnswer> BrowserController::execute_application(std::string_view, std::string_view,
                                                               const json::Value&, std::string_view) {
  return std::unexpected(std::string("not built yet"));
}
Result<ExecutionAnswer> BrowserController::resume_application_handoff(std::string_view, std::string_view,
                                                                      const json::Value&, std::string_view) {
  return std::unexpected(std::string("not built yet"));
}

}  // namespace tovrin::control
