// The commands the desktop serves: for each, the argument object the page
// sends and the answer it resolves with. A name outside this map does not
// compile, nor do arguments of another shape, so a misspelt command or key
// is caught before it can reach the desktop. A test holds the names to the
// desktop's own command table.
import * as applicationTypes from "./application-types";
import * as controlAnswers from "./control-answers";
import type { DiscoveryAnswer, ExecutionAnswer, HandoffCloseAnswer, HandoffFocusAnswer, HandoffListAnswer, InspectionAnswer } from "./control-answers";
import type {
  ApplicationBatchPlan,
  ApplicationCommitOutcome,
  ApplicationFixturePilotReport,
  ApplicationReceipt,
  ApplicationResultCommitInput,
  ApplicationTarget,
  AssessmentPilotReport,
  AssessmentSetup,
  BatchStressPilotReport,
  CandidateProfile,
  FrozenImportResult,
  FrozenInventoryFileImportInput,
  FrozenInventoryImportInput,
  NormalizedAssessmentSetup,
  Qualification,
  SubmissionClaim,
  TargetDedupeResult,
} from "./application-types";
import * as types from "./types";
import type {
  ActivityEntry,
  AssistantResponse,
  ConnectorLoginResult,
  ConnectorTestResult,
  Interview,
  InterviewInput,
  InterviewSession,
  InterviewSessionEvent,
  InterviewSessionTranscript,
  JsonValue,
  ManagedMigrationStatus,
  PickedFile,
  PlatformCapabilities,
  PrivateViewState,
  ProfileSettings,
  ProfileSettingsInput,
  RecordKind,
  RecordingsSummary,
  RuntimeStatus,
  LiveSettings,
  CandidateContextPreview,
  SpeechModels,
  WorkspaceNotification,
  WorkspaceRecord,
  WorkspaceRecordInput,
} from "./types";

type NoArgs = Record<string, never>;

/** Answers of commands whose bodies have not landed: the page reads their fields once a view does. */
type Passed = JsonValue;

/** What the page sends to each of the three resumes; it picks the command at run time. */
interface ResumeArgs {
  target: ApplicationTarget;
  profile: CandidateProfile;
  securityCode: string;
  verificationCodePolicy: string;
  cdpUrl: string;
  approvedTargetId: string;
}

interface Command<Args, Answer> {
  args: Args;
  answer: Answer;
}

interface CommandMap {
  list_records: Command<{ kind: RecordKind }, WorkspaceRecord[]>;
  save_record: Command<{ input: WorkspaceRecordInput }, WorkspaceRecord>;
  archive_record: Command<{ id: string }, null>;
  // Absent or null: the desktop's default.
  list_activity: Command<{ limit?: number | null }, ActivityEntry[]>;
  record_sync_activity: Command<{ automationId: string; action: string; summary: string }, ActivityEntry>;
  list_interviews: Command<NoArgs, Interview[]>;
  save_interview: Command<{ input: InterviewInput }, Interview>;
  archive_interview: Command<{ id: string }, null>;
  begin_interview_session: Command<{ input: { sessionId: string; interviewId: string; title: string } }, InterviewSession>;
  append_interview_session_events: Command<{ sessionId: string; events: InterviewSessionEvent[] }, InterviewSession>;
  end_interview_session: Command<{ sessionId: string }, InterviewSession>;
  list_interview_sessions: Command<{ interviewId: string }, InterviewSession[]>;
  read_interview_session: Command<{ sessionId: string }, InterviewSessionTranscript>;
  list_notifications: Command<NoArgs, WorkspaceNotification[]>;
  get_settings: Command<NoArgs, ProfileSettings>;
  save_settings: Command<{ input: ProfileSettingsInput }, ProfileSettings>;
  claim_application_submission: Command<{ input: WorkspaceRecordInput }, SubmissionClaim>;
  commit_application_result: Command<{ input: ApplicationResultCommitInput }, ApplicationCommitOutcome>;
  validate_candidate_profile: Command<{ profile: CandidateProfile }, CandidateProfile>;
  qualify_application_target: Command<{ target: ApplicationTarget; profile: CandidateProfile }, Qualification>;
  dedupe_application_targets: Command<{ incoming: ApplicationTarget[]; existingKeys: string[] }, TargetDedupeResult>;
  plan_application_batch: Command<{ total: number }, ApplicationBatchPlan>;
  validate_assessment_setup: Command<{ setup: AssessmentSetup }, NormalizedAssessmentSetup>;
  validate_application_target: Command<{ target: ApplicationTarget }, ApplicationTarget>;
  validate_application_receipt: Command<{ receipt: ApplicationReceipt }, ApplicationReceipt>;
  validate_application_transition: Command<{ from: string; to: string }, null>;
  import_frozen_application_inventory: Command<{ input: FrozenInventoryImportInput }, FrozenImportResult>;
  run_application_fixture_pilot: Command<NoArgs, ApplicationFixturePilotReport>;
  run_application_batch_stress_pilot: Command<NoArgs, BatchStressPilotReport>;
  run_assessment_fixture_pilot: Command<NoArgs, AssessmentPilotReport>;
  import_frozen_application_inventory_from_files: Command<{ input: FrozenInventoryFileImportInput }, FrozenImportResult>;
  // The browser-control program's answers, passed through as it wrote them.
  discover_application_jobs: Command<{ provider: string; account: string; company: string }, DiscoveryAnswer>;
  inspect_application_form: Command<{ target: ApplicationTarget; profile: CandidateProfile; cdpUrl: string }, InspectionAnswer>;
  execute_application_form: Command<{ target: ApplicationTarget; profile: CandidateProfile; cdpUrl: string; approvedTargetId: string }, ExecutionAnswer>;
  list_application_handoffs: Command<{ cdpUrl: string }, HandoffListAnswer>;
  close_application_handoffs: Command<{ cdpUrl: string; targetIds: string[] }, HandoffCloseAnswer>;
  focus_application_handoff: Command<{ targetId: string; cdpUrl: string }, HandoffFocusAnswer>;
  resume_application_handoff: Command<ResumeArgs, ExecutionAnswer>;
  resume_application_with_code: Command<ResumeArgs, ExecutionAnswer>;
  resume_application_with_email_code: Command<ResumeArgs, ExecutionAnswer>;
  get_platform_capabilities: Command<NoArgs, PlatformCapabilities>;
  // Rejects with what to do when the desktop session has no keyring.
  check_secret_service: Command<NoArgs, null>;
  set_private_view: Command<{ enabled: boolean; assistancePermitted: boolean }, PrivateViewState>;
  open_external_url: Command<{ url: string }, null>;
  open_system_permission: Command<{ kind: string }, null>;
  // null when the user cancelled the picker.
  pick_candidate_document: Command<NoArgs, PickedFile | null>;
  pick_frozen_inventory_file: Command<{ kind: string }, PickedFile | null>;
  // interviewId: the room's interview, whose candidate context the session uses.
  start_runtime: Command<{ config: JsonValue; interviewId?: string }, RuntimeStatus>;
  // deleteRecordings: the stopped session's recordings go with it.
  stop_runtime: Command<{ deleteRecordings?: boolean }, RuntimeStatus>;
  runtime_status: Command<NoArgs, RuntimeStatus>;
  // The running session's transcriber restarted with this installed speech model.
  switch_speech_model: Command<{ model: string }, RuntimeStatus>;
  get_live_settings: Command<NoArgs, LiveSettings>;
  save_live_settings: Command<{ settings: { reasoner: string; model: string | null; baseUrl: string | null; whisperModel?: string; firstWordsSeconds: number | null } }, LiveSettings>;
  set_candidate_context: Command<{ interviewId: string; enabled: boolean }, LiveSettings>;
  set_interview_job: Command<{ interviewId: string; jobId: string | null }, LiveSettings>;
  preview_candidate_context: Command<{ interviewId?: string }, CandidateContextPreview>;
  recordings_summary: Command<NoArgs, RecordingsSummary>;
  // olderThanDays: 0 (all), 7 or 30; refused while a session runs.
  delete_recordings: Command<{ olderThanDays: number }, RecordingsSummary>;
  // The speech models and the download's progress; the download answers at
  // once and runs on, and the list is asked again for its progress.
  list_speech_models: Command<NoArgs, SpeechModels>;
  download_speech_model: Command<{ name: string }, SpeechModels>;
  cancel_speech_model_download: Command<NoArgs, SpeechModels>;
  remove_speech_model: Command<{ name: string }, SpeechModels>;
  // path: a file the user picked; the engine's loader checks it first.
  import_speech_model: Command<{ name: string; path: string }, SpeechModels>;
  pick_speech_model_file: Command<NoArgs, PickedFile | null>;
  ask_career_ai: Command<{ connectorId: string; question: string }, AssistantResponse>;
  sync_connector: Command<
    { connectorId: string; connectorType: string; cdpUrl: string; days: number; ai: string },
    { scanned: number; applicationsImported: number; interviewsImported: number; updated: number; unchanged: number; heldForReview: number; detail: string }
  >;
  open_connector_login: Command<{ connectorType: string; reference: string }, ConnectorLoginResult>;
  test_connector: Command<{ id: string; connectorType: string; method: string; reference: string }, ConnectorTestResult>;
  set_connector_secret: Command<{ id: string; secret: string }, null>;
  clear_connector_secret: Command<{ id: string }, null>;
  prepare_managed_migration: Command<{ workspaceId: string }, ManagedMigrationStatus>;
  // null when no migration exists.
  get_managed_migration_status: Command<NoArgs, ManagedMigrationStatus | null>;
  upload_managed_migration: Command<{ migrationId: string; baseUrl: string; connectorId: string }, ManagedMigrationStatus>;
  rollback_managed_migration: Command<{ migrationId: string }, ManagedMigrationStatus>;
  submit_managed_support_ticket: Command<{ baseUrl: string; connectorId: string; category: string; subject: string; message: string }, Passed>;
  record_managed_analytics_event: Command<{ baseUrl: string; connectorId: string; idempotencyKey: string; eventName: string; surface: string; properties: JsonValue }, null>;
}

type CommandName = keyof CommandMap;
type CommandArgs<N extends CommandName> = CommandMap[N]["args"];
export type CommandAnswer<N extends CommandName> = CommandMap[N]["answer"];

/** Every command name at run time; the compiler holds it to the map's names. */
export const COMMAND_NAMES = types.keysOf<CommandMap>()([
  "list_records",
  "save_record",
  "archive_record",
  "list_activity",
  "record_sync_activity",
  "list_interviews",
  "save_interview",
  "archive_interview",
  "begin_interview_session",
  "append_interview_session_events",
  "end_interview_session",
  "list_interview_sessions",
  "read_interview_session",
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
  "check_secret_service",
  "set_private_view",
  "open_external_url",
  "open_system_permission",
  "pick_candidate_document",
  "pick_frozen_inventory_file",
  "start_runtime",
  "stop_runtime",
  "runtime_status",
  "switch_speech_model",
  "get_live_settings",
  "save_live_settings",
  "set_candidate_context",
  "set_interview_job",
  "preview_candidate_context",
  "recordings_summary",
  "delete_recordings",
  "list_speech_models",
  "download_speech_model",
  "cancel_speech_model_download",
  "remove_speech_model",
  "import_speech_model",
  "pick_speech_model_file",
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
]);

/**
 * The answer types the desktop writes field by field, and those of the
 * browser-control program it passes through, under the names of their C++
 * types, each with its keys in the order written.
 */
export const ANSWER_KEYS: Readonly<Record<string, readonly string[]>> = {
  WorkspaceRecord: types.WORKSPACE_RECORD_KEYS,
  Interview: types.INTERVIEW_KEYS,
  InterviewSession: types.INTERVIEW_SESSION_KEYS,
  InterviewSessionEvent: types.INTERVIEW_SESSION_EVENT_KEYS,
  InterviewSessionTranscript: types.INTERVIEW_SESSION_TRANSCRIPT_KEYS,
  ActivityEntry: types.ACTIVITY_ENTRY_KEYS,
  WorkspaceNotification: types.WORKSPACE_NOTIFICATION_KEYS,
  ProfileSettings: types.PROFILE_SETTINGS_KEYS,
  PlatformCapabilities: types.PLATFORM_CAPABILITIES_KEYS,
  PrivateViewState: types.PRIVATE_VIEW_STATE_KEYS,
  PickedFile: types.PICKED_FILE_KEYS,
  RuntimeStatus: types.RUNTIME_STATUS_KEYS,
  LiveSettings: types.LIVE_SETTINGS_KEYS,
  CandidateContextPreview: types.CANDIDATE_CONTEXT_PREVIEW_KEYS,
  RecordingsSummary: types.RECORDINGS_SUMMARY_KEYS,
  SpeechModels: types.SPEECH_MODELS_KEYS,
  SpeechModelEntry: types.SPEECH_MODEL_ENTRY_KEYS,
  SpeechModelDownload: types.SPEECH_MODEL_DOWNLOAD_KEYS,
  ManagedMigrationStatus: types.MANAGED_MIGRATION_STATUS_KEYS,
  ConnectorTestResult: types.CONNECTOR_TEST_RESULT_KEYS,
  ConnectorLoginResult: types.CONNECTOR_LOGIN_RESULT_KEYS,
  AssistantResponse: types.ASSISTANT_RESPONSE_KEYS,
  AssistantAction: types.ASSISTANT_ACTION_KEYS,
  CandidateProfile: applicationTypes.CANDIDATE_PROFILE_KEYS,
  VerifiedApplicationAnswer: applicationTypes.VERIFIED_APPLICATION_ANSWER_KEYS,
  ApplicationTarget: applicationTypes.APPLICATION_TARGET_KEYS,
  ApplicationReceipt: applicationTypes.APPLICATION_RECEIPT_KEYS,
  SubmissionClaim: applicationTypes.SUBMISSION_CLAIM_KEYS,
  ApplicationCommitOutcome: applicationTypes.APPLICATION_COMMIT_OUTCOME_KEYS,
  Qualification: applicationTypes.QUALIFICATION_KEYS,
  TargetDedupeResult: applicationTypes.TARGET_DEDUPE_RESULT_KEYS,
  LaneCount: applicationTypes.LANE_COUNT_KEYS,
  ApplicationBatchPlan: applicationTypes.APPLICATION_BATCH_PLAN_KEYS,
  NormalizedAssessmentSetup: applicationTypes.NORMALIZED_ASSESSMENT_SETUP_KEYS,
  FrozenImportResult: applicationTypes.FROZEN_IMPORT_RESULT_KEYS,
  FixturePilotResult: applicationTypes.FIXTURE_PILOT_RESULT_KEYS,
  ApplicationFixturePilotReport: applicationTypes.APPLICATION_FIXTURE_PILOT_REPORT_KEYS,
  BatchStressPilotReport: applicationTypes.BATCH_STRESS_PILOT_REPORT_KEYS,
  AssessmentPilotResult: applicationTypes.ASSESSMENT_PILOT_RESULT_KEYS,
  AssessmentPilotReport: applicationTypes.ASSESSMENT_PILOT_REPORT_KEYS,
  InspectionAnswer: controlAnswers.INSPECTION_ANSWER_KEYS,
  ExecutionAnswer: controlAnswers.EXECUTION_ANSWER_KEYS,
  FieldPlan: controlAnswers.FIELD_PLAN_KEYS,
  HandoffState: controlAnswers.HANDOFF_STATE_KEYS,
  HandoffFocusAnswer: controlAnswers.HANDOFF_FOCUS_ANSWER_KEYS,
  HandoffListAnswer: controlAnswers.HANDOFF_LIST_ANSWER_KEYS,
  HandoffListEntry: controlAnswers.HANDOFF_LIST_ENTRY_KEYS,
  HandoffCloseAnswer: controlAnswers.HANDOFF_CLOSE_ANSWER_KEYS,
  DiscoveryAnswer: controlAnswers.DISCOVERY_ANSWER_KEYS,
  DiscoveredJob: controlAnswers.DISCOVERED_JOB_KEYS,
};

// Commands whose arguments are all optional may be called without any.
type ArgsParameter<N extends CommandName> = NoArgs extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

/** Calls one command; resolves with its answer, rejects with its message text. */
export type Invoke = <N extends CommandName>(name: N, ...args: ArgsParameter<N>) => Promise<CommandAnswer<N>>;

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
