#pragma once
// Records of one application target as the page sends them.

#include <string>

#include "records/inputs.h"
#include "repository/test_support.h"
#include "repository/workspace_records.h"

namespace tovrin::testing {

using namespace tovrin::repository;

inline records::WorkspaceRecordInput target_input(
    const std::string& id, const std::string& status,
    const std::string& reference = "https://jobs.example.com/acme/123", const std::string& title = "Platform Engineer",
    json::Value metadata = json::Value::object()
) {
  records::WorkspaceRecordInput input;
  input.id = id;
  input.kind = "application_target";
  input.title = title;
  input.subtitle = "Acme";
  input.status = status;
  input.reference = reference;
  input.tags = {"hosted-ats"};
  input.metadata = std::move(metadata);
  input.enabled = true;
  return input;
}

// A verified result for `target_id`: attempt, receipt, submitted application
// and receipt_verified target.
inline records::ApplicationResultCommitInput verified_result(
    const std::string& target_id, const std::string& receipt_id = "receipt-1",
    const std::string& success_text = "Application submitted", const std::string& authority = "Greenhouse"
) {
  records::ApplicationResultCommitInput result;
  auto record = [&](std::string id, std::string kind, std::string status, json::Value metadata) {
    records::WorkspaceRecordInput input;
    input.id = std::move(id);
    input.kind = std::move(kind);
    input.title = "Platform Engineer";
    input.status = std::move(status);
    input.reference = "https://boards.example.com/acme/jobs/123/confirmation";
    metadata["targetId"] = target_id;
    input.metadata = std::move(metadata);
    input.enabled = true;
    return input;
  };
  result.attempt = record("attempt-" + receipt_id, "application_attempt", "receipt_verified", json::Value::object());
  result.receipt = record(
      receipt_id, "application_receipt", "receipt_verified",
      json::Value::object(
          {{"authority", authority}, {"successText", success_text}, {"receivedAt", "2026-12-01T10:00:00+00:00"}}
      )
  );
  result.application = record("application-" + target_id, "application", "submitted", json::Value::object());
  result.target = target_input(target_id, "receipt_verified");
  result.target.metadata["targetId"] = target_id;
  return result;
}

// An unverified result: attempt and target left as a needs_human hand-off.
inline records::ApplicationResultCommitInput needs_human_result(const std::string& target_id) {
  records::ApplicationResultCommitInput result = verified_result(target_id);
  result.receipt.reset();
  result.application.reset();
  result.attempt.status = "needs_human";
  result.target.status = "needs_human";
  return result;
}

}  // namespace tovrin::testing
