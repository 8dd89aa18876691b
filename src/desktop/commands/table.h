#pragma once
// The command table: every command the page may call, with its arguments in
// the order they are fetched, its mode and its answer writer. Each group of
// rows lives beside the services it needs.

#include <vector>

#include "desktop/dispatch/dispatcher.h"
#include "desktop/platform.h"

namespace tovrin::desktop {

std::vector<CommandRow> system_command_rows(Platform& platform);

}  // namespace tovrin::desktop
