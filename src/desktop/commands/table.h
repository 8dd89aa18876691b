#pragma once
// The command table: every command the page may call, with its arguments in
// the order they are fetched, its mode and its answer writer. Each group of
// rows lives beside the services it needs.

#include <memory>
#include <vector>

#include "desktop/dispatch/dispatcher.h"
#include "desktop/platform.h"

namespace tovrin {
class Repository;
}

namespace tovrin::desktop {

std::vector<CommandRow> system_command_rows(Platform& platform);

// The application rules that only compute: profile, target, receipt and
// transition checks.
std::vector<CommandRow> rule_command_rows();

// Records, activity, interviews, notifications, settings, and the
// application claim and result commit. `repository`
// is the application's handle, empty until set-up has opened it.
std::vector<CommandRow> workspace_command_rows(const std::shared_ptr<Repository>& repository);

}  // namespace tovrin::desktop
