#include "applications/frozen_import.h"

#include <algorithm>

#include "applications/frozen_lines.h"
#include "common/crypto.h"
#include "common/text.h"

namespace tovrin::applications {
namespace {

// 1000 as "1,000".
std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string lower_trimmed(std::string_view text) { return text::ascii_lower(text::trim(text)); }

}  // namespace

Result<FrozenImportResult> import_frozen_inventory(
    repository::Repository& repository, const records::FrozenInventoryImportInput& input
) {
  const std::string build_id = lower_trimmed(input.build_id);
  if (!crypto::is_sha256_hex(build_id)) return fail("Frozen inventory build ID must be a SHA-256 digest");
  const std::string declared = lower_trimmed(input.inventory_sha256);
  if (!crypto::is_sha256_hex(declared)) return fail("Frozen inventory file hash must be a SHA-256 digest");
  const std::string computed = crypto::sha256_hex(input.jsonl);
  if (computed != declared) {
    return fail("Frozen inventory hash mismatch: expected " + declared + ", received " + computed);
  }
  const std::vector<std::string_view> texts = frozen_inventory_lines(input.jsonl);
  if (texts.empty() || texts.size() > kMaxFrozenLines) {
    return fail("Frozen inventory must contain between 1 and " + with_thousands(kMaxFrozenLines) + " records");
  }
  const FrozenBatchFacts facts{build_id, computed, &input.document_bindings};
  std::vector<FrozenLine> lines = TRY(validate_frozen_lines(texts, facts));
  return repository::store_frozen_inventory(repository, lines, build_id, declared);
}

}  // namespace tovrin::applications
