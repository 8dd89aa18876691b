#pragma once
// Keys of a US keyboard as the DevTools input domain wants them.

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::cdp {

struct KeyDefinition {
  std::string key;   // DOM `key`
  std::string code;  // DOM `code`
  int key_code = 0;  // Windows virtual key code
  std::string text;  // what the key types; empty for keys that type nothing
  bool shift = false;
};

// A key by name ("Enter", "ArrowDown", "Tab", "a", "A", "7", "?"), or nothing
// when no key of the layout has that name.
std::optional<KeyDefinition> key_definition(std::string_view name);

// DOM modifier bits of "Alt", "Control", "Meta" and "Shift"; 0 for others.
int modifier_bit(std::string_view name);

}  // namespace tovrin::cdp
