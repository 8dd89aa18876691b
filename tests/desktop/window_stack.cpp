#include "desktop/window_stack.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovrin::testing {
namespace {

// A window can go between the listing and the questions about it; Xlib's
// default handler would end the test for that.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<StackedWindow> stacked_windows(const std::string& display_name) {
  std::vector<StackedWindow> stacked;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return stacked;
  const auto previous = XSetErrorHandler(&ignore_error);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree lists the children bottom to top.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      StackedWindow window;
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) window.title = name;
      if (name) XFree(name);
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        if (hint.res_class) window.window_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      stacked.push_back(std::move(window));
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return stacked;
}

}  // namespace tovrin::testing
