#include "records/candidate_profile.h"

namespace tovrin::records {

Result<CandidateProfile> candidate_profile_from_json_value(const json::Value& value) {
  return json::decode<CandidateProfile>(value);
}

}  // namespace tovrin::records
