#pragma once
// The JSON form of the values the repository stores and the commands answer
// with (types.h). One field table per type drives all of it:
// - json::write / json::to_text: compact text, members in declaration order,
//   an absent value written as null (never left out), metadata and other
//   generic values with their keys in ascending byte order;
// - json::to_value: the same members as a generic Value (kept in ascending
//   byte order of the key), for the managed sync outbox;
// - json::decode: the legacy vault reads interviews with the same keys (all
//   required except `archivedAt`).
// Writing cannot fail. ApplicationTarget's table is with the other command
// inputs (decoders.h).

#include "common/json/decode.h"
#include "records/types.h"

namespace tovrin::records {

const json::StructSpec<WorkspaceRecord>& json_struct(json::Tag<WorkspaceRecord>);
const json::StructSpec<Interview>& json_struct(json::Tag<Interview>);
const json::StructSpec<ActivityEntry>& json_struct(json::Tag<ActivityEntry>);
const json::StructSpec<WorkspaceNotification>& json_struct(json::Tag<WorkspaceNotification>);
const json::StructSpec<ProfileSettings>& json_struct(json::Tag<ProfileSettings>);
// The sealed private part of a record: {"tags":[...],"notes":"...","metadata":...}.
const json::StructSpec<PrivateRecordData>& json_struct(json::Tag<PrivateRecordData>);

}  // namespace tovrin::records
