#pragma once
// A tab and its frames. A frame is a surface: the place where selectors,
// scripts and actions run, the tab's main frame being one of them; a page
// forwards the surface operations to its main frame.
//
// Every operation has a time limit. Scripts run in an isolated world of the
// frame (the page's own scripts cannot see or disturb them) and share the
// page's DOM and `window.name`; every script has a limit, so a busy page
// cannot hold a run.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/tovrin/cdp/connection.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::cdp {

struct PageCore;
class Locator;

inline constexpr Millis kScriptLimit{5'000};
inline constexpr Millis kActionLimit{30'000};

enum class WaitUntil { commit, domcontentloaded };

// Elements of an ARIA role ("button", "link", "option", ...) whose accessible
// name is one of `names`: exactly, or ignoring case but still as the whole
// name. No names: every element of the role.
struct RoleQuery {
  std::string role;
  std::vector<std::string> names = {};
  bool exact = true;
};

// Key presses into whatever has focus in the tab, out-of-process frames
// included.
class Keyboard {
 public:
  // Types `text` key by key, waiting `delay` between keys. Characters that
  // no key of a US keyboard makes are inserted as text.
  Status type(std::string_view text, Millis delay = Millis{0}, Millis limit = kActionLimit) const;
  // One key by its name ("Enter", "ArrowDown", "a", "Control+A").
  Status press(std::string_view key, Millis limit = kActionLimit) const;
  // Text as one input, as a paste or an input method would give it.
  Status insert_text(std::string_view text, Millis limit = kActionLimit) const;

 private:
  friend class Page;
  friend class Frame;
  explicit Keyboard(std::shared_ptr<PageCore> core) : core_(std::move(core)) {}
  std::shared_ptr<PageCore> core_;
};

class Frame {
 public:
  const std::string& id() const { return id_; }
  bool is_main() const;
  // The committed URL, fragment included (empty until the frame's first
  // document is known: a frame of another process reports a moment after it
  // is attached); the name of its window.
  std::string url() const;
  std::string name() const;

  // Loads `url` in this frame. A failed load (`errorText` of the browser,
  // e.g. "net::ERR_CONNECTION_REFUSED") is the failure.
  Status go_to(std::string_view url, WaitUntil until, Millis limit) const;
  // The document's HTML, doctype included.
  Result<std::string> content(Millis limit = kScriptLimit) const;
  // Calls `function` (JavaScript source of a function taking one argument)
  // with `arg`; answers its result as JSON (undefined is null).
  Result<json::Value> evaluate(std::string_view function, const json::Value& arg = nullptr, Millis limit = kScriptLimit)
      const;
  Locator locator(std::string selector) const;
  Locator get_by_role(RoleQuery query) const;
  void wait_for_timeout(Millis duration) const;
  // The keyboard of the tab that holds this frame.
  Keyboard keyboard() const { return Keyboard(core_); }

 private:
  friend class Page;
  friend class Locator;
  Frame(std::shared_ptr<PageCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  std::shared_ptr<PageCore> core_;
  std::string id_;
};

class Page {
 public:
  const std::string& target_id() const;
  bool is_closed() const;

  std::string url() const;  // the main frame's committed URL
  Result<std::string> title(Millis limit = kScriptLimit) const;
  Status go_to(std::string_view url, WaitUntil until, Millis limit) const;
  Status bring_to_front(Millis limit = kScriptLimit) const;
  Status close(Millis limit = kScriptLimit) const;
  // The main frame first, then the others in the order they were seen.
  std::vector<Frame> frames() const;
  Frame main_frame() const;
  Keyboard keyboard() const { return Keyboard(core_); }
  // A PNG of the viewport.
  Result<std::string> screenshot(Millis limit = kActionLimit) const;
  void wait_for_timeout(Millis duration) const;

  // The main frame's surface.
  Result<std::string> content(Millis limit = kScriptLimit) const { return main_frame().content(limit); }
  Result<json::Value> evaluate(std::string_view function, const json::Value& arg = nullptr, Millis limit = kScriptLimit)
      const {
    return main_frame().evaluate(function, arg, limit);
  }
  Locator locator(std::string selector) const;
  Locator get_by_role(RoleQuery query) const;

  explicit Page(std::shared_ptr<PageCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<PageCore> core_;
};

}  // namespace tovrin::cdp
