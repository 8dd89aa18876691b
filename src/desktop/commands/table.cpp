#include "desktop/commands/table.h"

#include "desktop/commands/rows.h"

namespace tovrin::desktop {

std::vector<CommandRow> command_rows() {
  std::vector<CommandRow> rows;
  for (auto group :
       {system_command_rows, workspace_command_rows, rule_command_rows, pipeline_command_rows, control_command_rows,
        managed_command_rows, connector_command_rows, runtime_command_rows, speech_model_command_rows})
    for (CommandRow& row : group()) rows.push_back(std::move(row));
  return rows;
}

std::vector<std::string> browser_command_names() {
  return {
      "test_connector",
      "open_connector_login",
      "discover_application_jobs",
      "inspect_application_form",
      "execute_application_form",
      "sync_connector",
      "start_runtime"};
}

Dispatcher command_table(Services& services, MainThread main_thread) {
  return Dispatcher(command_rows(), services, std::move(main_thread));
}

}  // namespace tovrin::desktop
