#include "records/writers.h"

namespace tovrin::records {
namespace {

template <typename T>
void append(const T& value, std::string& out) {
  json::Writer w(out);
  write_json(w, value);
}

json::Value optional_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

void write_json(json::Writer& w, const ApplicationTarget& t) {
  w.begin_object();
  w.key("id"); w.string(t.id);
  w.key("batchId"); w.string(t.batch_id);
  w.key("company"); w.string(t.company);
  w.key("role"); w.string(t.role);
  w.key("lane"); w.string(research_lane_name(t.lane));
  w.key("authoritativeUrl"); w.string(t.authoritative_url);
  w.key("externalJobId"); w.string(t.external_job_id);
  w.key("location"); w.string(t.location);
  w.key("sourceEvidence"); w.string_list(t.source_evidence);
  w.key("priority"); w.string(t.priority);
  w.key("state"); w.string(t.state);
  w.key("tokensUsed"); w.unsigned_integer(t.tokens_used);
  w.end_object();
}

void write_json(json::Writer& w, const Interview& i) {
  w.begin_object();
  w.key("id"); w.string(i.id);
  w.key("title"); w.string(i.title);
  w.key("company"); w.string(i.company);
  w.key("role"); w.string(i.role);
  w.key("stage"); w.string(i.stage);
  w.key("startsAt"); w.string(i.starts_at);
  w.key("timezone"); w.string(i.timezone);
  w.key("durationMinutes"); w.unsigned_integer(i.duration_minutes);
  w.key("meetingUrl"); w.string(i.meeting_url);
  w.key("status"); w.string(i.status);
  w.key("notes"); w.string(i.notes);
  w.key("assistancePermitted"); w.boolean(i.assistance_permitted);
  w.key("favorite"); w.boolean(i.favorite);
  w.key("reminderOffsetsMinutes"); w.integer_list(i.reminder_offsets_minutes);
  w.key("createdAt"); w.string(i.created_at);
  w.key("updatedAt"); w.string(i.updated_at);
  w.key("archivedAt"); w.optional_string(i.archived_at);
  w.end_object();
}

void write_json(json::Writer& w, const WorkspaceRecord& r) {
  w.begin_object();
  w.key("id"); w.string(r.id);
  w.key("kind"); w.string(r.kind);
  w.key("title"); w.string(r.title);
  w.key("subtitle"); w.string(r.subtitle);
  w.key("status"); w.string(r.status);
  w.key("dueAt"); w.optional_string(r.due_at);
  w.key("reference"); w.string(r.reference);
  w.key("tags"); w.string_list(r.tags);
  w.key("notes"); w.string(r.notes);
  w.key("metadata"); w.value(r.metadata);
  w.key("enabled"); w.boolean(r.enabled);
  w.key("createdAt"); w.string(r.created_at);
  w.key("updatedAt"); w.string(r.updated_at);
  w.key("archivedAt"); w.optional_string(r.archived_at);
  w.end_object();
}

void write_json(json::Writer& w, const ActivityEntry& e) {
  w.begin_object();
  w.key("id"); w.string(e.id);
  w.key("entityKind"); w.string(e.entity_kind);
  w.key("entityId"); w.string(e.entity_id);
  w.key("action"); w.string(e.action);
  w.key("summary"); w.string(e.summary);
  w.key("occurredAt"); w.string(e.occurred_at);
  w.end_object();
}

void write_json(json::Writer& w, const WorkspaceNotification& n) {
  w.begin_object();
  w.key("id"); w.string(n.id);
  w.key("entityKind"); w.string(n.entity_kind);
  w.key("entityId"); w.string(n.entity_id);
  w.key("title"); w.string(n.title);
  w.key("detail"); w.string(n.detail);
  w.key("severity"); w.string(n.severity);
  w.key("dueAt"); w.string(n.due_at);
  w.end_object();
}

void write_json(json::Writer& w, const ProfileSettings& s) {
  w.begin_object();
  w.key("profileName"); w.string(s.profile_name);
  w.key("primaryEmail"); w.string(s.primary_email);
  w.key("emailAliases"); w.string_list(s.email_aliases);
  w.key("telemetryEnabled"); w.boolean(s.telemetry_enabled);
  w.key("updatedAt"); w.string(s.updated_at);
  w.end_object();
}

void application_target_to_json(const ApplicationTarget& target, std::string& out) { append(target, out); }
void interview_to_json(const Interview& interview, std::string& out) { append(interview, out); }
void workspace_record_to_json(const WorkspaceRecord& record, std::string& out) { append(record, out); }
void activity_entry_to_json(const ActivityEntry& entry, std::string& out) { append(entry, out); }
void workspace_notification_to_json(const WorkspaceNotification& n, std::string& out) { append(n, out); }
void profile_settings_to_json(const ProfileSettings& settings, std::string& out) { append(settings, out); }

void private_record_data_to_json(const PrivateRecordData& data, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("tags"); w.string_list(data.tags);
  w.key("notes"); w.string(data.notes);
  w.key("metadata"); w.value(data.metadata);
  w.end_object();
}

void write_record_list_json(std::span<const WorkspaceRecord> records, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const WorkspaceRecord& record : records) write_json(w, record);
  w.end_array();
}

void write_target_list_field(json::Writer& object, std::string_view key, std::span<const ApplicationTarget> targets) {
  object.key(key);
  object.begin_array();
  for (const ApplicationTarget& target : targets) write_json(object, target);
  object.end_array();
}

void write_record_field(json::Writer& object, std::string_view key, const WorkspaceRecord& record) {
  object.key(key);
  write_json(object, record);
}

json::Value workspace_record_to_value(const WorkspaceRecord& r) {
  return json::Value::object_t{
      {"id", r.id},
      {"kind", r.kind},
      {"title", r.title},
      {"subtitle", r.subtitle},
      {"status", r.status},
      {"dueAt", optional_value(r.due_at)},
      {"reference", r.reference},
      {"tags", r.tags},
      {"notes", r.notes},
      {"metadata", r.metadata},
      {"enabled", r.enabled},
      {"createdAt", r.created_at},
      {"updatedAt", r.updated_at},
      {"archivedAt", optional_value(r.archived_at)},
  };
}

json::Value interview_to_value(const Interview& i) {
  return json::Value::object_t{
      {"id", i.id},
      {"title", i.title},
      {"company", i.company},
      {"role", i.role},
      {"stage", i.stage},
      {"startsAt", i.starts_at},
      {"timezone", i.timezone},
      {"durationMinutes", i.duration_minutes},
      {"meetingUrl", i.meeting_url},
      {"status", i.status},
      {"notes", i.notes},
      {"assistancePermitted", i.assistance_permitted},
      {"favorite", i.favorite},
      {"reminderOffsetsMinutes", i.reminder_offsets_minutes},
      {"createdAt", i.created_at},
      {"updatedAt", i.updated_at},
      {"archivedAt", optional_value(i.archived_at)},
  };
}

}  // namespace tovrin::records
