#pragma once
// The one validator every workspace record passes before the repository
// writes it. Pure: no database, no lock, no I/O; the same input always gives
// the same answer, so it may run anywhere, also while the repository lock is
// held.

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"
#include "records/inputs.h"
#include "records/limits.h"

namespace tovrin::records {

// The fixed automations a record of kind "automation" may describe.
inline constexpr std::array<std::string_view, 7> kAutomationTypes = {
    "connectorSync",        "applicationResearch",    "applicationExecution", "applicationFollowUp",
    "interviewPreparation", "interviewLiveCompanion", "assessmentDeadline",
};

// Keys an assessment record may never carry, in normalised form (ASCII
// lower-cased, "-" and "_" removed).
inline constexpr std::array<std::string_view, 11> kRestrictedAssessmentKeys = {
    "question",  "questions",   "answer",     "answers",    "keystroke",   "keystrokes",
    "authtoken", "accesstoken", "sourcecode", "screenshot", "screenshots",
};

// True when an object at any depth has a member whose normalised key is
// restricted. Only keys count; values are never read as text.
bool has_restricted_assessment_key(const nlohmann::json& value);

// Success or the message of the first rule that fails, in this order: kind,
// title, field limits, due date, then the rule of the record's kind
// (assessment, automation, application receipt, candidate profile).
Status validate_workspace_record(const WorkspaceRecordInput& input);

}  // namespace tovrin::records
