#include "sidecars/tovrin/cdp/browser.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "sidecars/tovrin/cdp/page_core.h"
#include "common/cdp_endpoint.h"
#include "common/json/reader.h"

namespace tovrin::cdp {
namespace {

using json::Value;

}  // namespace

// The tabs this connection has attached to, by target id.
struct Browser::Cores {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PageCore>> by_target;
};

Browser::Browser(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), cores_(std::make_shared<Cores>()) {}

Browser::~Browser() {
  connection_->forget({});
  {
    std::lock_guard lock(cores_->mutex);
    cores_->by_target.clear();
  }
  connection_->close();
}

Result<std::unique_ptr<Browser>> Browser::connect(std::string_view endpoint, Millis limit) {
  auto connection = TRY(Connection::open(endpoint, limit));
  std::unique_ptr<Browser> browser(new Browser(connection));
  std::weak_ptr<Cores> weak = browser->cores_;
  // A tab that goes away (closed by anyone, or crashed) fails its later calls at once.
  connection->listen({}, [weak](std::string_view method, const Value& params) {
    if (method != "Target.targetDestroyed" && method != "Target.detachedFromTarget" && method != "Target.targetCrashed")
      return;
    auto cores = weak.lock();
    if (!cores) return;
    std::string target = json::string_or_empty(params, "targetId");
    std::string session = json::string_or_empty(params, "sessionId");
    std::lock_guard lock(cores->mutex);
    for (auto it = cores->by_target.begin(); it != cores->by_target.end();) {
      if (it->first == target || (!session.empty() && it->second->session == session)) {
        it->second->mark_closed();
        it = cores->by_target.erase(it);
      } else {
        ++it;
      }
    }
  });
  // Not waited for: the browser takes the session's commands in order, so
  // every later one finds discovery on, and its answer only lists targets.
  connection->post("Target.setDiscoverTargets", {{"discover", true}}, {});
  return browser;
}

void Browser::close() { connection_->close(); }

Result<std::vector<BrowserContext>> Browser::contexts(Millis limit) {
  auto reply = TRY(connection_->call("Target.getBrowserContexts", Value::object(), {}, limit));
  std::vector<BrowserContext> out{BrowserContext{"", true}};
  for (const auto& id : reply["browserContextIds"])
    if (id.is_string()) out.push_back(BrowserContext{id.get<std::string>(), false});
  return out;
}

Result<Page> Browser::page_of(const std::string& target_id, Millis limit, bool fresh) {
  {
    std::lock_guard lock(cores_->mutex);
    if (auto it = cores_->by_target.find(target_id); it != cores_->by_target.end()) return Page(it->second);
  }
  auto core = TRY(PageCore::attach(connection_, target_id, limit, fresh));
  std::lock_guard lock(cores_->mutex);
  // Two callers may attach at once; the first one kept wins.
  auto [it, _] = cores_->by_target.emplace(target_id, core);
  return Page(it->second);
}

Result<std::vector<Page>> Browser::pages(const BrowserContext& context, Millis limit) {
  const auto deadline = Clock::now() + limit;
  auto made = TRY(connection_->call("Target.getBrowserContexts", Value::object(), {}, limit));
  std::set<std::string> automation_contexts;
  for (const auto& id : made["browserContextIds"])
    if (id.is_string()) automation_contexts.insert(id.get<std::string>());
  auto targets = TRY(connection_->call("Target.getTargets", Value::object(), {}, left_until(deadline)));
  std::set<std::string> in_context;
  for (const auto& info : targets["targetInfos"]) {
    if (json::string_or_empty(info, "type") != "page") continue;
    std::string owner = json::string_or_empty(info, "browserContextId");
    bool belongs = context.is_default ? !automation_contexts.contains(owner) : owner == context.id;
    if (belongs) in_context.insert(json::string_or_empty(info, "targetId"));
  }
  // "/json/list" names the most recently activated tab first.
  auto listing = TRY(cdp_loopback_get(connection_->endpoint(), "/json/list"));
  auto list = TRY(json::parse(listing));
  std::vector<std::string> order;
  if (list.is_array())
    for (const auto& entry : list)
      if (json::string_or_empty(entry, "type") == "page" && in_context.contains(json::string_or_empty(entry, "id")))
        order.push_back(json::string_or_empty(entry, "id"));
  std::reverse(order.begin(), order.end());
  // A tab made since the listing was taken comes last.
  for (const auto& id : in_context)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);

  std::vector<Page> pages;
  for (const auto& id : order) {
    auto page = page_of(id, left_until(deadline));
    // A tab closing meanwhile is no longer one of the context's tabs.
    if (!page) {
      if (!connection_->is_open()) return fail(page.error());
      continue;
    }
    pages.push_back(std::move(*page));
  }
  return pages;
}

Result<Page> Browser::new_page(const BrowserContext& context, Millis limit) {
  const auto deadline = Clock::now() + limit;
  Value params = {{"url", "about:blank"}};
  if (!context.is_default) params["browserContextId"] = context.id;
  auto made = TRY(connection_->call("Target.createTarget", params, {}, limit));
  std::string target = json::string_or_empty(made, "targetId");
  if (target.empty()) return fail("the browser did not open a tab");
  return page_of(target, left_until(deadline), true);
}

}  // namespace tovrin::cdp
