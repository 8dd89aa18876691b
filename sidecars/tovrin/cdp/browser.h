#pragma once
// The browser behind a DevTools endpoint: its contexts and their tabs.
//
// Tab order: Chromium gives tabs in no stable order, but its "/json/list"
// names the most recently activated first. Tabs are answered oldest
// activation first, so the last tab is the one the user had in front last.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/cdp/connection.h"
#include "sidecars/tovrin/cdp/locator.h"
#include "sidecars/tovrin/cdp/page.h"

namespace tovrin::cdp {

struct BrowserContext {
  std::string id;  // empty for the default context
  bool is_default = false;
};

class Browser {
 public:
  // Connects within `limit` (see Connection::open).
  static Result<std::unique_ptr<Browser>> connect(std::string_view endpoint, Millis limit = kConnectLimit);
  ~Browser();

  // The default context first, then those made by automation.
  Result<std::vector<BrowserContext>> contexts(Millis limit = kScriptLimit);
  // The context's tabs, oldest activation first.
  Result<std::vector<Page>> pages(const BrowserContext& context, Millis limit = kScriptLimit);
  Result<Page> new_page(const BrowserContext& context, Millis limit = kScriptLimit);
  // Closes the socket only; the browser and its tabs stay.
  void close();

  Connection& connection() { return *connection_; }

 private:
  explicit Browser(std::shared_ptr<Connection> connection);
  Result<Page> page_of(const std::string& target_id, Millis limit, bool fresh = false);

  std::shared_ptr<Connection> connection_;
  struct Cores;
  std::shared_ptr<Cores> cores_;  // shared with the reader thread's listener
};

}  // namespace tovrin::cdp
