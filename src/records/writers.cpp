#include "records/writers.h"

namespace tovrin::records {

using json::field;
using json::kOptional;

const json::StructSpec<WorkspaceRecord>& json_struct(json::Tag<WorkspaceRecord>) {
  using T = WorkspaceRecord;
  static const json::StructSpec<T> spec(
      "WorkspaceRecord",
      {
          field<&T::id>("id"),
          field<&T::kind>("kind"),
          field<&T::title>("title"),
          field<&T::subtitle>("subtitle"),
          field<&T::status>("status"),
          field<&T::due_at>("dueAt", kOptional),
          field<&T::reference>("reference"),
          field<&T::tags>("tags"),
          field<&T::notes>("notes"),
          field<&T::metadata>("metadata"),
          field<&T::enabled>("enabled"),
          field<&T::created_at>("createdAt"),
          field<&T::updated_at>("updatedAt"),
          field<&T::archived_at>("archivedAt", kOptional),
      }
  );
  return spec;
}

const json::StructSpec<Interview>& json_struct(json::Tag<Interview>) {
  using T = Interview;
  static const json::StructSpec<T> spec(
      "Interview",
      {
          field<&T::id>("id"),
          field<&T::title>("title"),
          field<&T::company>("company"),
          field<&T::role>("role"),
          field<&T::stage>("stage"),
          field<&T::starts_at>("startsAt"),
          field<&T::timezone>("timezone"),
          field<&T::duration_minutes>("durationMinutes"),
          field<&T::meeting_url>("meetingUrl"),
          field<&T::status>("status"),
          field<&T::notes>("notes"),
          field<&T::assistance_permitted>("assistancePermitted"),
          field<&T::favorite>("favorite"),
          field<&T::reminder_offsets_minutes>("reminderOffsetsMinutes"),
          field<&T::created_at>("createdAt"),
          field<&T::updated_at>("updatedAt"),
          field<&T::archived_at>("archivedAt", kOptional),
      }
  );
  return spec;
}

const json::StructSpec<ActivityEntry>& json_struct(json::Tag<ActivityEntry>) {
  using T = ActivityEntry;
  static const json::StructSpec<T> spec(
      "ActivityEntry",
      {
          field<&T::id>("id"),
          field<&T::entity_kind>("entityKind"),
          field<&T::entity_id>("entityId"),
          field<&T::action>("action"),
          field<&T::summary>("summary"),
          field<&T::occurred_at>("occurredAt"),
      }
  );
  return spec;
}

const json::StructSpec<WorkspaceNotification>& json_struct(json::Tag<WorkspaceNotification>) {
  using T = WorkspaceNotification;
  static const json::StructSpec<T> spec(
      "WorkspaceNotification",
      {
          field<&T::id>("id"),
          field<&T::entity_kind>("entityKind"),
          field<&T::entity_id>("entityId"),
          field<&T::title>("title"),
          field<&T::detail>("detail"),
          field<&T::severity>("severity"),
          field<&T::due_at>("dueAt"),
      }
  );
  return spec;
}

const json::StructSpec<ProfileSettings>& json_struct(json::Tag<ProfileSettings>) {
  using T = ProfileSettings;
  static const json::StructSpec<T> spec(
      "ProfileSettings",
      {
          field<&T::profile_name>("profileName"),
          field<&T::primary_email>("primaryEmail"),
          field<&T::email_aliases>("emailAliases"),
          field<&T::telemetry_enabled>("telemetryEnabled"),
          field<&T::updated_at>("updatedAt"),
      }
  );
  return spec;
}

const json::StructSpec<PrivateRecordData>& json_struct(json::Tag<PrivateRecordData>) {
  using T = PrivateRecordData;
  static const json::StructSpec<T> spec(
      "PrivateRecordData",
      {
          field<&T::tags>("tags"),
          field<&T::notes>("notes"),
          field<&T::metadata>("metadata"),
      }
  );
  return spec;
}

}  // namespace tovrin::records
