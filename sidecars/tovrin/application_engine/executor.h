#pragma once
// Fills a planned form on the live page, presses its one submit control and
// waits for a confirmation. Every doubt ends as "needs_human" with a reason
// a person can act on; only a submit approval for another target is a
// failure. The executor works on one surface: the page's main frame, or the
// frame that holds the form.

#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/cdp/page.h"
#include "common/result.h"
#include "sidecars/tovrin/application_engine/plan.h"
#include "sidecars/tovrin/application_engine/receipt.h"

namespace tovrin::sidecar::application_engine {

// A page function `(control) => boolean`: whether a combobox or search box
// holds a choice. react-select empties its search box once an option is
// chosen and shows the choice in its single value and a hidden input; a
// search whose own box carries a hidden input (the chosen place) holds one
// only when that input does; any other box holds its text. The field scan
// reads the same, so a choice a person made counts as made.
inline constexpr std::string_view kHeldChoice = R"JS((control) => {
  let own = control;
  for (let up = control.parentElement; up && up.tagName !== 'FORM' && up !== control.ownerDocument.body;
       up = up.parentElement) {
    if (up.querySelectorAll("input:not([type='hidden']), select, textarea").length > 1) break;
    own = up;
  }
  const shown = own.querySelector('.select__single-value, .select__multi-value, [class*="singleValue"], ' +
      '[class*="multiValue"]');
  if (shown && shown.textContent.trim() !== '') return true;
  const carried = Array.from(own.querySelectorAll("input[type='hidden']"));
  if (carried.length) return carried.some((input) => input.value.trim() !== '');
  return String(control.value || '').trim() !== '';
})JS";

class HostedAtsExecutor {
 public:
  explicit HostedAtsExecutor(cdp::Frame surface) : surface_(std::move(surface)) {}

  // Loads the plan's URL first when `navigate`; fills every planned field it
  // can, file fields first, also when the plan is not ready, so that the
  // person only answers what is left. "awaiting_execution", or
  // "needs_human" with the plan's unknown required fields, the fields that
  // could not be filled (by their question) and the plan's human reasons.
  // The names of the fields filled are added to `filled`.
  ExecutionResult prepare(const ApplicationPlan& plan, bool navigate = true, std::vector<std::string>* filled = nullptr)
      const;

  // Presses the submit control once (a second time only for a required
  // resume the form lost) and waits up to 24 × 500 ms for a confirmation.
  // Fails only when `approved_target_id` is not the plan's target.
  Result<ExecutionResult> submit(const ApplicationPlan& plan, std::string_view approved_target_id) const;

 private:
  cdp::Frame surface_;
};

}  // namespace tovrin::sidecar::application_engine
