#pragma once
// Decoders of the typed command arguments. They check JSON types and presence
// only (nothing is trimmed or range-checked beyond an integer's width) and
// yield the whole value or exactly one message; the texts and the order of
// checks are the JSON layer's (common/json/decode.h).
//
// Command arguments are read with json::decode_arg<T> (CallArgs::get<T>),
// which wraps every failure in
// "invalid args `{key}` for command `{command}`: {cause}".

#include <string_view>

#include "common/json/decode.h"
#include "common/result.h"
#include "records/application_target.h"
#include "records/inputs.h"

namespace tovrin::records {

Result<WorkspaceRecordInput> record_input_from_value(const json::Value& value);
Result<ApplicationTarget> application_target_from_value(const json::Value& value);
Result<ResearchLane> research_lane_from_value(const json::Value& value);

// Field tables and the lane hook, so other decoders can nest these types
// (a list of targets, a record input inside a larger input).
const json::StructSpec<WorkspaceRecordInput>& json_struct(json::Tag<WorkspaceRecordInput>);
const json::StructSpec<InterviewInput>& json_struct(json::Tag<InterviewInput>);
const json::StructSpec<ApplicationTarget>& json_struct(json::Tag<ApplicationTarget>);
const json::StructSpec<FrozenInventoryImportInput>& json_struct(json::Tag<FrozenInventoryImportInput>);
const json::StructSpec<FrozenInventoryFileImportInput>& json_struct(json::Tag<FrozenInventoryFileImportInput>);
const json::StructSpec<ProfileSettingsInput>& json_struct(json::Tag<ProfileSettingsInput>);
const json::StructSpec<AssessmentSetup>& json_struct(json::Tag<AssessmentSetup>);
const json::StructSpec<ApplicationResultCommitInput>& json_struct(json::Tag<ApplicationResultCommitInput>);
Status json_decode(json::Source& source, ResearchLane& lane);

}  // namespace tovrin::records
