// The 56 commands the desktop serves. A name outside this union does not
// compile, so a misspelt command is caught before it can reach the desktop.

export const COMMAND_NAMES = [
  "list_records",
  "save_record",
  "archive_record",
  "list_activity",
  "record_sync_activity",
  "list_interviews",
  "save_interview",
  "archive_interview",
  "list_notifications",
  "get_settings",
  "save_settings",
  "claim_application_submission",
  "commit_application_result",
  "validate_candidate_profile",
  "qualify_application_target",
  "dedupe_application_targets",
  "plan_application_batch",
  "validate_assessment_setup",
  "validate_application_target",
  "validate_application_receipt",
  "validate_application_transition",
  "import_frozen_application_inventory",
  "run_application_fixture_pilot",
  "run_application_batch_stress_pilot",
  "run_assessment_fixture_pilot",
  "import_frozen_application_inventory_from_files",
  "discover_application_jobs",
  "inspect_application_form",
  "execute_application_form",
  "list_application_handoffs",
  "close_application_handoffs",
  "focus_application_handoff",
  "resume_application_handoff",
  "resume_application_with_code",
  "resume_application_with_email_code",
  "get_platform_capabilities",
  "set_private_view",
  "open_external_url",
  "open_system_permission",
  "pick_candidate_document",
  "pick_frozen_inventory_file",
  "start_runtime",
  "stop_runtime",
  "runtime_status",
  "ask_career_ai",
  "sync_connector",
  "open_connector_login",
  "test_connector",
  "set_connector_secret",
  "clear_connector_secret",
  "prepare_managed_migration",
  "get_managed_migration_status",
  "upload_managed_migration",
  "rollback_managed_migration",
  "submit_managed_support_ticket",
  "record_managed_analytics_event",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];

export type CommandArgs = Record<string, unknown>;

/** Calls one command; resolves with its JSON answer, rejects with its message text. */
export type Invoke = (name: CommandName, args?: CommandArgs) => Promise<unknown>;

/** The rejection of a command as the text the page shows. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}
