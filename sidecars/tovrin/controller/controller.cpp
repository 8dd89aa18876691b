#include "sidecars/tovrin/controller/controller.h"

#include <algorithm>

#include "common/identity.h"
#include "common/text.h"

namespace tovrin::control {
namespace {

using namespace std::chrono_literals;

// The event bridge's pages, on either name of its loopback address.
constexpr std::string_view kBridgeOrigins[] = {identity::kBridgeAddress, identity::kBridgeLocalhostOrigin};

// A busy page cannot hold a run: its name is read within this or the tab is
// passed over.
constexpr cdp::Millis kWindowNameLimit{2'000};

bool is_bridge_page(std::string_view url) {
  return std::any_of(std::begin(kBridgeOrigins), std::end(kBridgeOrigins), [&](std::string_view origin) {
    return url.starts_with(origin);
  });
}

}  // namespace

BrowserController::BrowserController(std::string cdp_endpoint) : endpoint_(std::move(cdp_endpoint)) {}

BrowserController::~BrowserController() {
  close_unkept_tabs();
  if (browser_) browser_->close();
}

Result<cdp::Browser*> BrowserController::browser() {
  // The live worker outlives a browser restart: a closed socket is opened
  // anew on the next use (its tabs went with the old browser).
  if (browser_ && !browser_->connection().is_open()) {
    browser_.reset();
    opened_.clear();
    kept_.clear();
  }
  if (!browser_) {
    auto connected = cdp::Browser::connect(endpoint_, cdp::kConnectLimit);
    if (!connected) return std::unexpected(connected.error());
    browser_ = std::move(*connected);
    auto pages = controllable_pages();
    if (!pages) return std::unexpected(pages.error());
  }
  return browser_.get();
}

Result<std::vector<cdp::Page>> BrowserController::all_pages() {
  TRY(browser());
  auto contexts = TRY(browser_->contexts());
  std::vector<cdp::Page> pages;
  for (const auto& context : contexts) {
    auto of_context = TRY(browser_->pages(context));
    for (auto& page : of_context) pages.push_back(std::move(page));
  }
  return pages;
}

Result<std::vector<cdp::Page>> BrowserController::controllable_pages() {
  auto pages = TRY(all_pages());
  std::erase_if(pages, [](const cdp::Page& page) { return is_bridge_page(page.url()); });
  if (pages.empty()) return std::unexpected(std::string(kNoControllablePage));
  return pages;
}

Result<cdp::Page> BrowserController::current_page() {
  auto pages = TRY(controllable_pages());
  return pages.back();
}

Result<std::vector<BrowserController::HandoffTab>> BrowserController::handoff_tabs() {
  auto pages = TRY(all_pages());
  std::vector<HandoffTab> tabs;
  for (auto& page : pages) {
    auto name = page.evaluate("() => window.name", nullptr, kWindowNameLimit);
    if (!name || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (!text.starts_with(HANDOFF_PREFIX)) continue;
    tabs.push_back({text.substr(HANDOFF_PREFIX.size()), std::move(page)});
  }
  return tabs;
}

Result<cdp::Page> BrowserController::open_tab() {
  TRY(controllable_pages());
  auto contexts = TRY(browser_->contexts());
  if (contexts.empty()) return std::unexpected(std::string(kNoBrowserContext));
  auto page = TRY(browser_->new_page(contexts.front()));
  opened_.push_back(page);
  return page;
}

Result<std::optional<cdp::Page>> BrowserController::tab_for(std::string_view target_id) {
  auto tabs = TRY(handoff_tabs());
  for (auto& tab : tabs) {
    if (tab.target_id == target_id) return std::optional<cdp::Page>(std::move(tab.page));
  }
  if (tabs.size() >= MAX_HANDOFF_TABS) return std::optional<cdp::Page>();
  return std::optional<cdp::Page>(TRY(open_tab()));
}

HandoffState BrowserController::mark(const cdp::Page& page, std::string_view target_id) {
  const std::string name = std::string(HANDOFF_PREFIX) + std::string(target_id);
  // A page that refuses the script is still kept: the person acts in it.
  (void)page.evaluate("(name) => { window.name = name; }", json::Value(name));
  kept_.insert(page.target_id());
  return HandoffState{.target_id = std::string(target_id), .tab_url = page.url()};
}

void BrowserController::close_unkept_tabs() {
  for (const auto& page : opened_) {
    if (!kept_.contains(page.target_id()) && !page.is_closed()) (void)page.close();
  }
  std::erase_if(opened_, [](const cdp::Page& page) { return page.is_closed(); });
}

void BrowserController::drop_connection() {
  if (browser_) browser_->close();
}

Result<HandoffFocusAnswer> BrowserController::focus_application_handoff(std::string_view target_id) {
  TRY(browser());
  auto tabs = TRY(handoff_tabs());
  for (auto& tab : tabs) {
    if (tab.target_id != target_id) continue;
    TRY(tab.page.bring_to_front());
    return HandoffFocusAnswer{.found = true, .target_id = tab.target_id, .tab_url = tab.page.url()};
  }
  return HandoffFocusAnswer{.found = false, .target_id = std::string(target_id), .tab_url = {}};
}

Result<HandoffListAnswer> BrowserController::list_application_handoffs() {
  TRY(browser());
  auto tabs = TRY(handoff_tabs());
  HandoffListAnswer answer;
  for (const auto& tab : tabs) answer.tabs.push_back({tab.target_id, tab.page.url()});
  return answer;
}

Result<HandoffCloseAnswer> BrowserController::close_application_handoffs(const std::vector<std::string>& target_ids) {
  std::set<std::string> requested;
  for (const auto& id : target_ids) {
    auto trimmed = text::trim(id);
    if (!trimmed.empty()) requested.emplace(trimmed);
  }
  TRY(browser());
  auto tabs = TRY(handoff_tabs());
  HandoffCloseAnswer answer;
  for (const auto& tab : tabs) {
    if (!requested.empty() && !requested.contains(tab.target_id)) continue;
    if (tab.page.close()) answer.target_ids.push_back(tab.target_id);
  }
  return answer;
}

}  // namespace tovrin::control
