#pragma once
// The trust rules of one frozen inventory line: where it may send an
// application (approved applicant-tracking hosts, or a Greenhouse career page
// proven by its official feed), which document it may upload (only one the
// user bound), and what it may claim about itself (no step state).

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "applications/limits.h"
#include "records/inputs.h"
#include "repository/frozen_import.h"

namespace tovrin::applications {

// The hosts an application link may point at, lower case, compared exactly.
extern const std::array<std::string_view, 7> kApprovedAtsHosts;
// The public Greenhouse job-board feed that vouches for a career wrapper.
inline constexpr std::string_view kGreenhouseFeedHost = "boards-api.greenhouse.io";

// A line ready to store, with the keys the storage step compares.
using repository::FrozenLine;

// What every line of one import shares.
struct FrozenBatchFacts {
  std::string build_id;          // trimmed, lower case
  std::string inventory_sha256;  // computed, lower case
  const records::DocumentBindings* document_bindings = nullptr;
};

// The non-blank lines of an inventory text, trimmed (a carriage return goes
// with the trimming). Line numbers in messages count these from 1.
std::vector<std::string_view> frozen_inventory_lines(std::string_view jsonl);

// Validates every line in order; the first failing line answers with its
// message and nothing is returned. Each approved document is read and hashed
// once however many lines name it.
Result<std::vector<FrozenLine>> validate_frozen_lines(
    const std::vector<std::string_view>& lines, const FrozenBatchFacts& facts
);

}  // namespace tovrin::applications
