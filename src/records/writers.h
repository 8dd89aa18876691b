#pragma once
// JSON writers of the values the commands answer with. Compact text; members
// in declaration order (the order of the structs in types.h and
// application_target.h); an absent value is written as null, never left out;
// metadata and other generic values with their keys in ascending byte order.
// Writing cannot fail.
//
// The *_to_json forms append one value to a buffer. The write_json overloads
// write one value at a json::Writer's current place, for callers that embed
// these values in answers of their own.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "records/application_target.h"
#include "records/types.h"

namespace tovrin::records {

void application_target_to_json(const ApplicationTarget& target, std::string& out);
void interview_to_json(const Interview& interview, std::string& out);
void workspace_record_to_json(const WorkspaceRecord& record, std::string& out);
void activity_entry_to_json(const ActivityEntry& entry, std::string& out);
void workspace_notification_to_json(const WorkspaceNotification& notification, std::string& out);
void profile_settings_to_json(const ProfileSettings& settings, std::string& out);
// The sealed private part of a record: {"tags":[...],"notes":"...","metadata":...}.
void private_record_data_to_json(const PrivateRecordData& data, std::string& out);

void write_json(json::Writer& w, const ApplicationTarget& target);
void write_json(json::Writer& w, const Interview& interview);
void write_json(json::Writer& w, const WorkspaceRecord& record);
void write_json(json::Writer& w, const ActivityEntry& entry);
void write_json(json::Writer& w, const WorkspaceNotification& notification);
void write_json(json::Writer& w, const ProfileSettings& settings);

// "[", the records in list order separated by ",", "]".
void write_record_list_json(std::span<const WorkspaceRecord> records, std::string& out);

// One member of an object the caller is writing: the key and an array of
// targets in list order, or the key and one record.
void write_target_list_field(json::Writer& object, std::string_view key, std::span<const ApplicationTarget> targets);
void write_record_field(json::Writer& object, std::string_view key, const WorkspaceRecord& record);

// The same 14 (17) members as a generic value, for the managed sync outbox;
// as a Value its members are kept in ascending byte order of the key.
json::Value workspace_record_to_value(const WorkspaceRecord& record);
json::Value interview_to_value(const Interview& interview);

}  // namespace tovrin::records
