#pragma once
// The viewable top-level windows of an X display, lowest first, each with
// its title and class: which window is above which. Kept apart from the
// tests because Xlib's macros clash with ordinary names.

#include <string>
#include <vector>

namespace tovrin::testing {

struct StackedWindow {
  std::string title;
  std::string window_class;
};

// Empty when the display cannot be opened.
std::vector<StackedWindow> stacked_windows(const std::string& display_name);

}  // namespace tovrin::testing
