#pragma once
// The groups of rows that make up the command table (table.h); each group
// lives beside the services it needs.

#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace tovrin::desktop {

// Capabilities, Private View, external links, privacy settings, file pickers.
std::vector<CommandRow> system_command_rows();

// Records, activity, interviews, notifications, settings, and the
// application claim and result commit.
std::vector<CommandRow> workspace_command_rows();

// The application rules that only compute: profile, target, receipt and
// transition checks.
std::vector<CommandRow> rule_command_rows();

// Qualification, batch plans, de-duplication, the fixture pilots, assessment
// set-up and the frozen inventory import.
std::vector<CommandRow> pipeline_command_rows();

// The runs of the control program: the browser steps of an application
// (inspection, execution, hand-offs, resumes), job discovery and the
// career-data sync.
std::vector<CommandRow> control_command_rows();

// The managed workspace service's support tickets, analytics events and the
// managed migration (preparation, status, upload, rollback).
std::vector<CommandRow> managed_command_rows();

// Connector secrets, live checks and sign-in, and the career assistant.
std::vector<CommandRow> connector_command_rows();

// The live-session runtime: start, stop and status.
std::vector<CommandRow> runtime_command_rows();

// The speech models of the transcriber: list with the download's progress,
// download, cancel, removal, and a file of the user's added.
std::vector<CommandRow> speech_model_command_rows();

}  // namespace tovrin::desktop
