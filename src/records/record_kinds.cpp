#include "records/record_kinds.h"

#include <algorithm>

namespace tovrin::records {

bool is_record_kind(std::string_view kind) { return std::ranges::find(kRecordKinds, kind) != kRecordKinds.end(); }

Status check_record_kind(std::string_view kind) {
  if (!is_record_kind(kind)) return fail("unsupported workspace record kind");
  return {};
}

}  // namespace tovrin::records
