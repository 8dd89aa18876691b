#pragma once
// The typed command arguments the page sends. Decoders (decoders.h) check
// JSON types and presence only; content rules belong to the callers.
// Field order = positional JSON order; keep in step with decoders.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"

#include "records/application_target.h"

namespace tovrin::records {

// Creates or updates one workspace record.
struct WorkspaceRecordInput {
  std::optional<std::string> id;
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string status;
  std::optional<std::string> due_at;  // dueAt, RFC 3339
  std::string reference;
  std::vector<std::string> tags;
  std::string notes;
  json::Value metadata;  // any JSON value; null is a value
  bool enabled = false;

  bool operator==(const WorkspaceRecordInput&) const = default;
};

// Creates or updates one interview.
struct InterviewInput {
  std::optional<std::string> id;
  std::string title;
  std::string company;
  std::string role;
  std::string stage;
  std::string starts_at;  // startsAt, RFC 3339
  std::string timezone;
  std::uint16_t duration_minutes = 0;
  std::string meeting_url;  // meetingUrl
  std::string status;
  std::string notes;
  bool assistance_permitted = false;
  bool favorite = false;  // default false

  bool operator==(const InterviewInput&) const = default;
};

// Document route -> absolute file path, ordered by route.
using DocumentBindings = std::map<std::string, std::string>;

// A frozen inventory handed over as text.
struct FrozenInventoryImportInput {
  std::string build_id;                // buildId
  std::string inventory_sha256;        // inventorySha256
  std::string jsonl;                   // one JSON line per target
  DocumentBindings document_bindings;  // default empty

  bool operator==(const FrozenInventoryImportInput&) const = default;
};

// A frozen campaign handed over as two files.
struct FrozenInventoryFileImportInput {
  std::string manifest_path;           // manifestPath
  std::string inventory_path;          // inventoryPath
  DocumentBindings document_bindings;  // default empty

  bool operator==(const FrozenInventoryFileImportInput&) const = default;
};

struct ProfileSettingsInput {
  std::string profile_name;   // profileName
  std::string primary_email;  // primaryEmail
  std::vector<std::string> email_aliases;
  bool telemetry_enabled = false;

  bool operator==(const ProfileSettingsInput&) const = default;
};

struct AssessmentSetup {
  std::string title;
  std::string role;
  std::string url;
  std::string mode;
  std::string assistance_policy;  // assistancePolicy
  std::string proctoring;
  std::uint16_t duration_minutes = 0;

  bool operator==(const AssessmentSetup&) const = default;
};

// The records of one finished application step, committed together.
struct ApplicationResultCommitInput {
  WorkspaceRecordInput attempt;
  std::optional<WorkspaceRecordInput> receipt;
  std::optional<WorkspaceRecordInput> application;
  WorkspaceRecordInput target;

  bool operator==(const ApplicationResultCommitInput&) const = default;
};

}  // namespace tovrin::records
