#pragma once
// The LinkedIn branch of inspect and execute: it runs in the target's tab
// once the LinkedIn job page is loaded, and either answers the step itself or
// hands the employer's own application address back to the hosted-form path.

#include <optional>
#include <string>
#include <string_view>

#include "sidecars/tovrin/cdp/page.h"
#include "common/json/value.h"
#include "common/result.h"
#include "sidecars/tovrin/controller/answer.h"

namespace tovrin::control {

class BrowserController;

enum class LinkedInStep { inspect, execute };

struct LinkedInOutcome {
  // The step's answer (an inspection's or an execution's), or nothing when
  // the employer's form at `external_apply_url` is to be filled on the
  // hosted-form path.
  std::optional<InspectionAnswer> inspection;
  std::optional<ExecutionAnswer> execution;
  std::string external_apply_url;
};

Result<LinkedInOutcome> run_linkedin_step(
    BrowserController& controller, LinkedInStep step, const cdp::Page& tab, std::string_view target_id,
    std::string_view target_url, const json::Value& profile
);

}  // namespace tovrin::control
