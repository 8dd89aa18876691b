#pragma once
// The control program's hands in the user's Chrome: one DevTools connection
// per run, made on first use, and the tabs of application steps.
//
// Tabs a run opens are closed when the run's operation ends, unless they were
// kept. A tab is kept as a hand-off tab when a person has to act in it: its
// window name is set to HANDOFF_PREFIX and the target id, which the browser
// keeps while the user navigates inside the tab, so a later run finds it
// again. No other state survives a run.
//
// Controllable pages are every tab but the event bridge's own pages (on
// either of its loopback origins), so no request can act on the page that
// switches its permissions. The current page is the tab activated last.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "applications/limits.h"
#include "sidecars/tovrin/cdp/browser.h"
#include "common/constexpr_join.h"
#include "common/json/value.h"
#include "common/result.h"
#include "sidecars/tovrin/controller/answer.h"

namespace tovrin::control {

inline constexpr std::string_view HANDOFF_PREFIX = "tovrin-handoff:";
inline constexpr std::size_t MAX_HANDOFF_TABS = applications::kMaxHandoffTabs;

inline constexpr std::string_view kNoControllablePage = "No controllable Chrome page is open";
inline constexpr std::string_view kNoBrowserContext = "Chrome has no reusable browser context";
namespace capacity_parts {
inline constexpr std::string_view kReason =
    " application handoff tabs are already waiting; complete or close one before continuing";
}  // namespace capacity_parts
inline constexpr std::string_view kHandoffCapacityReason =
    join_v<capital_number_word_v<MAX_HANDOFF_TABS>, capacity_parts::kReason>;

class BrowserController {
 public:
  explicit BrowserController(std::string cdp_endpoint);
  // Closes the tabs this run opened and did not keep; drops the connection.
  ~BrowserController();
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // Hand-off operations.
  Result<HandoffFocusAnswer> focus_application_handoff(std::string_view target_id);
  Result<HandoffListAnswer> list_application_handoffs();
  // Empty `target_ids` (after trimming and dropping empty ones): every
  // hand-off tab.
  Result<HandoffCloseAnswer> close_application_handoffs(const std::vector<std::string>& target_ids);

  // Application steps.
  Result<InspectionAnswer> inspect_application(
      std::string_view target_id, std::string_view target_url, const json::Value& profile
  );
  Result<ExecutionAnswer> execute_application(
      std::string_view target_id, std::string_view target_url, const json::Value& profile,
      std::string_view approved_target_id
  );
  Result<ExecutionAnswer> resume_application_handoff(
      std::string_view target_id, std::string_view target_url, const json::Value& profile,
      std::string_view approved_target_id
  );

  // The live worker's actions on the current page. Each answers the members
  // it adds to its action_result's metadata.
  Result<json::Value> read(std::string_view target);
  Result<json::Value> type(std::string_view target, std::string_view value);
  // `allow` sees the element's description (type, aria-label and text, lower
  // case) first and may refuse the click.
  Result<json::Value> click(std::string_view target, const std::function<Status(std::string_view description)>& allow);

  // The pieces the operations are made of.
  struct HandoffTab {
    std::string target_id;
    cdp::Page page;
  };
  Result<std::vector<cdp::Page>> controllable_pages();
  Result<cdp::Page> current_page();
  // Every tab whose window name marks it, in tab order; tabs whose name
  // cannot be read within 2 s are passed over.
  Result<std::vector<HandoffTab>> handoff_tabs();
  // A new tab in the first context, closed at the end of the operation
  // unless kept.
  Result<cdp::Page> open_tab();
  // The target's hand-off tab, else a new tab, else (at the tab limit)
  // nothing.
  Result<std::optional<cdp::Page>> tab_for(std::string_view target_id);
  // Marks the tab as the target's hand-off tab and keeps it.
  HandoffState mark(const cdp::Page& page, std::string_view target_id);
  // Closes the tabs this run opened and has not kept.
  void close_unkept_tabs();
  // Closes the DevTools socket; the browser and its tabs stay.
  void drop_connection();

 private:
  Result<cdp::Browser*> browser();
  Result<std::vector<cdp::Page>> all_pages();

  std::string endpoint_;
  std::unique_ptr<cdp::Browser> browser_;
  std::vector<cdp::Page> opened_;
  std::set<std::string> kept_;
};

// Whether a tab at `url` shows a signed-in session of `source` ("google" or
// "linkedin"); any other source never is.
bool provider_session_ready(std::string_view source, std::string_view url);

// The Greenhouse page that shows a board job's form on its own, for a
// Greenhouse job address of the form "/{board}/jobs/{id}".
std::optional<std::string> greenhouse_embed_url(std::string_view url);

}  // namespace tovrin::control
