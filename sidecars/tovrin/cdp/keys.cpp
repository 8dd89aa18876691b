#include "sidecars/tovrin/cdp/keys.h"

#include <array>

namespace tovrin::cdp {
namespace {

struct Named {
  std::string_view key, code;
  int key_code;
  std::string_view text;
};

constexpr std::array kNamed{
    Named{"Enter", "Enter", 13, "\r"},
    Named{"Tab", "Tab", 9, ""},
    Named{"Backspace", "Backspace", 8, ""},
    Named{"Delete", "Delete", 46, ""},
    Named{"Escape", "Escape", 27, ""},
    Named{"ArrowLeft", "ArrowLeft", 37, ""},
    Named{"ArrowUp", "ArrowUp", 38, ""},
    Named{"ArrowRight", "ArrowRight", 39, ""},
    Named{"ArrowDown", "ArrowDown", 40, ""},
    Named{"Home", "Home", 36, ""},
    Named{"End", "End", 35, ""},
    Named{"PageUp", "PageUp", 33, ""},
    Named{"PageDown", "PageDown", 34, ""},
    Named{"Insert", "Insert", 45, ""},
    Named{"Shift", "ShiftLeft", 16, ""},
    Named{"Control", "ControlLeft", 17, ""},
    Named{"Alt", "AltLeft", 18, ""},
    Named{"Meta", "MetaLeft", 91, ""},
    Named{" ", "Space", 32, " "},
    Named{"Space", "Space", 32, " "},
};

// Punctuation: unshifted, shifted, code, key code.
struct Punctuation {
  char plain, shifted;
  std::string_view code;
  int key_code;
};

constexpr std::array kPunctuation{
    Punctuation{'-', '_', "Minus", 189},       Punctuation{'=', '+', "Equal", 187},
    Punctuation{'[', '{', "BracketLeft", 219}, Punctuation{']', '}', "BracketRight", 221},
    Punctuation{'\\', '|', "Backslash", 220},  Punctuation{';', ':', "Semicolon", 186},
    Punctuation{'\'', '"', "Quote", 222},      Punctuation{',', '<', "Comma", 188},
    Punctuation{'.', '>', "Period", 190},      Punctuation{'/', '?', "Slash", 191},
    Punctuation{'`', '~', "Backquote", 192},
};

constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

}  // namespace

std::optional<KeyDefinition> key_definition(std::string_view name) {
  for (const auto& k : kNamed)
    if (k.key == name)
      return KeyDefinition{
          std::string(k.key == "Space" ? " " : k.key), std::string(k.code), k.key_code, std::string(k.text)};
  if (name.size() != 1) return std::nullopt;
  char c = name[0];
  std::string s(1, c);
  if (c >= 'a' && c <= 'z') return KeyDefinition{s, std::string("Key") + char(c - 32), c - 32, s};
  if (c >= 'A' && c <= 'Z') return KeyDefinition{s, std::string("Key") + c, c, s, true};
  if (c >= '0' && c <= '9') return KeyDefinition{s, std::string("Digit") + c, c, s};
  if (auto at = kShiftedDigits.find(c); at != std::string_view::npos)
    return KeyDefinition{s, std::string("Digit") + char('0' + at), int('0' + at), s, true};
  for (const auto& p : kPunctuation) {
    if (p.plain == c) return KeyDefinition{s, std::string(p.code), p.key_code, s};
    if (p.shifted == c) return KeyDefinition{s, std::string(p.code), p.key_code, s, true};
  }
  return std::nullopt;
}

int modifier_bit(std::string_view name) {
  if (name == "Alt") return 1;
  if (name == "Control") return 2;
  if (name == "Meta") return 4;
  if (name == "Shift") return 8;
  return 0;
}

}  // namespace tovrin::cdp
