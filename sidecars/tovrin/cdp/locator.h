#pragma once
// A set of elements of one frame, described by selector steps and found
// again for every operation, so a page that re-renders between two actions
// is still acted on correctly.
//
// Selectors are CSS with these extensions: ":visible" (rendered with a
// non-empty box and not visibility:hidden), ":has-text("...")" (the
// element's collapsed text contains it, ignoring case), ":nth-match(list, n)"
// (the n-th element, from 1, matching the list), and a whole selector
// "xpath=..." ("xpath=.." is the parent). Shadow roots are not pierced.
//
// Actions want exactly one element: while none matches they wait (until the
// limit), two or more is a failure at once. A click waits until the element
// is visible, enabled, stable and the one hit at its centre, then sends real
// mouse events. Check and uncheck click in the page itself when the element
// is visible, enabled and the one hit at its centre, and the click changes
// it; otherwise they click as above. Fill has the browser's editor replace
// the content as a paste would (trusted beforeinput and input events), and
// falls back to the browser's text input where the page refuses that.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecars/tovrin/cdp/page.h"

namespace tovrin::cdp {

enum class ElementState { attached, visible };

class Locator {
 public:
  Locator locator(std::string selector) const;
  Locator get_by_role(RoleQuery query) const;
  Locator first() const { return nth(0); }
  Locator last() const { return nth(-1); }
  Locator nth(int index) const;  // from 0; negative counts from the end

  Result<int> count(Millis limit = kScriptLimit) const;
  // The count and, in the same look at the frame, `function` (JavaScript
  // source of a function taking the count and `arg`) called in our script
  // world of the frame: one round trip where a count and a script take two.
  // Answers the count and the function's result as JSON.
  Result<std::pair<int, json::Value>> count_and_evaluate(
      std::string_view function, const json::Value& arg = nullptr, Millis limit = kScriptLimit
  ) const;
  Result<std::string> inner_text(Millis limit = kActionLimit) const;
  Result<std::vector<std::string>> all_inner_texts(Millis limit = kScriptLimit) const;
  Result<std::optional<std::string>> get_attribute(std::string_view name, Millis limit = kActionLimit) const;
  Status wait_for(ElementState state, Millis limit = kActionLimit) const;
  // Calls `function` (JavaScript source) with the element and `arg`.
  Result<json::Value> evaluate(std::string_view function, const json::Value& arg = nullptr, Millis limit = kScriptLimit)
      const;

  Status click(Millis limit = kActionLimit) const;
  Status check(Millis limit = kActionLimit) const;
  Status uncheck(Millis limit = kActionLimit) const;
  // Replaces the content; "" empties it.
  Status fill(std::string_view value, Millis limit = kActionLimit) const;
  Status type(std::string_view text, Millis delay = Millis{0}, Millis limit = kActionLimit) const;
  Status press(std::string_view key, Millis limit = kActionLimit) const;
  // Selects the option whose label is `value`, else the one whose value is;
  // "input" and "change" fire.
  Status select_option(std::string_view value, Millis limit = kActionLimit) const;
  Status set_input_files(const std::vector<std::filesystem::path>& files, Millis limit = kActionLimit) const;

 private:
  friend class Frame;
  Locator(Frame frame, json::Value steps) : frame_(std::move(frame)), steps_(std::move(steps)) {}
  Locator with(json::Value step) const;
  // Polls engine operation `op` until it answers something other than
  // {"wait": ...}; {"error": ...} is a failure.
  Result<json::Value> until_ready(
      std::string_view action, std::string_view op, json::Value extra, Clock::time_point deadline, Millis limit
  ) const;
  Status set_checked(bool wanted, Millis limit) const;

  Frame frame_;
  json::Value steps_;
};

}  // namespace tovrin::cdp
