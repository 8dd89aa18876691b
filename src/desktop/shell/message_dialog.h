#pragma once
// Messages the user must see even when nothing reads standard error: a
// desktop started from the menu has no terminal.

#include <gtk/gtk.h>

#include <string_view>

namespace tovrin::desktop {

// Writes `message` to standard error, then, when a display can be opened,
// shows it in an error dialog and waits until the user closes it. For
// refusals before any window exists; GTK is initialised here when needed.
void show_refusal(int& argc, char**& argv, std::string_view message);

// A message dialog over `parent` (or on its own when null) that does not
// block the main loop; it goes away when the user closes it.
void show_notice(GtkWindow* parent, std::string_view primary, std::string_view detail);

}  // namespace tovrin::desktop
