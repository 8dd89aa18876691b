// Record validation over any document the record decoder takes: never a
// crash, and the same answer every time (it runs under the repository lock
// and in the page's checks alike).

#include <nlohmann/json.hpp>

#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"
#include "records/decoders.h"
#include "records/record_validation.h"

using tovrin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  auto document = tovrin::json::parse(text);
  if (!document) return 0;
  auto input = tovrin::records::record_input_from_value(*document);
  if (input) {
    const auto first = tovrin::records::validate_workspace_record(*input);
    const auto second = tovrin::records::validate_workspace_record(*input);
    check(
        first.has_value() == second.has_value() && (first || first.error() == second.error()),
        "validation gives the same answer twice"
    );
  }
  const auto oracle = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!oracle.is_discarded()) (void)tovrin::records::has_restricted_assessment_key(oracle);
  return 0;
}
