#pragma once
// Values the repository stores and the commands answer with. Field order is
// the key order of their JSON form (the field tables in writers.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"

namespace tovrin::records {

// The private part of a workspace record, sealed as one compact JSON object
// with the members in the order tags, notes, metadata.
struct PrivateRecordData {
  std::vector<std::string> tags;
  std::string notes;
  json::Value metadata;

  bool operator==(const PrivateRecordData&) const = default;
};

// One row of workspace_records with its private part opened.
struct WorkspaceRecord {
  std::string id;
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string status;
  std::optional<std::string> due_at;  // dueAt
  std::string reference;
  std::vector<std::string> tags;
  std::string notes;
  json::Value metadata;  // as stored, null included
  bool enabled = false;
  std::string created_at;                  // createdAt, RFC 3339
  std::string updated_at;                  // updatedAt
  std::optional<std::string> archived_at;  // archivedAt, absent while active

  bool operator==(const WorkspaceRecord&) const = default;
};

// A scheduled interview.
struct Interview {
  std::string id;
  std::string title;
  std::string company;
  std::string role;
  std::string stage;
  std::string starts_at;  // startsAt
  std::string timezone;
  std::uint16_t duration_minutes = 0;
  std::string meeting_url;  // meetingUrl
  std::string status;
  std::string notes;
  bool assistance_permitted = false;
  bool favorite = false;
  std::vector<std::int64_t> reminder_offsets_minutes;  // reminderOffsetsMinutes
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;

  bool operator==(const Interview&) const = default;
};

// One line of the activity trail.
struct ActivityEntry {
  std::string id;
  std::string entity_kind;  // entityKind
  std::string entity_id;    // entityId
  std::string action;
  std::string summary;
  std::string occurred_at;  // occurredAt, RFC 3339

  bool operator==(const ActivityEntry&) const = default;
};

// One reminder, derived on request and never stored.
struct WorkspaceNotification {
  std::string id;
  std::string entity_kind;  // entityKind
  std::string entity_id;    // entityId
  std::string title;
  std::string detail;
  std::string severity;  // "urgent" or "info"
  std::string due_at;    // dueAt, RFC 3339 UTC

  bool operator==(const WorkspaceNotification&) const = default;
};

// The local profile settings row (defaults: nothing stored yet).
struct ProfileSettings {
  std::string profile_name;   // profileName
  std::string primary_email;  // primaryEmail
  std::vector<std::string> email_aliases;
  bool telemetry_enabled = false;
  std::string updated_at;  // empty while no row exists

  bool operator==(const ProfileSettings&) const = default;
};

}  // namespace tovrin::records
