#include "applications/frozen_files.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "applications/frozen_lines.h"
#include "common/json/reader.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "common/text.h"

namespace tovrin::applications {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tovrin_desktop_lib";

Result<fs::path> canonical_file(std::string_view path, std::string_view what) {
  std::error_code ec;
  fs::path out = fs::canonical(fs::path(std::string(text::trim(path))), ec);
  if (ec) return fail(std::string(what) + " cannot be read: " + ec.message());
  return out;
}

Result<std::string> read_file(const fs::path& path, std::size_t limit, std::string_view what) {
  Result<std::string> bytes = read_regular_file(path, limit);
  if (!bytes) return fail(std::string(what) + " cannot be read: " + bytes.error());
  return bytes;
}

}  // namespace

Result<FrozenImportResult> read_frozen_campaign_files(
    repository::Repository& repository, const records::FrozenInventoryFileImportInput& input
) {
  const fs::path manifest_path = TRY(canonical_file(input.manifest_path, "Frozen manifest"));
  const fs::path inventory_path = TRY(canonical_file(input.inventory_path, "Frozen inventory"));
  if (manifest_path.extension() != ".json" || inventory_path.extension() != ".jsonl") {
    return fail("Frozen campaign requires a .json manifest and .jsonl inventory");
  }
  const std::string manifest_bytes = TRY(read_file(manifest_path, kMaxFrozenManifestBytes, "Frozen manifest"));
  std::string inventory = TRY(read_file(inventory_path, kMaxFrozenInventoryBytes, "Frozen inventory"));
  if (manifest_bytes.size() > kMaxFrozenManifestBytes || inventory.size() > kMaxFrozenInventoryBytes) {
    return fail("Frozen campaign files exceed the local import size limit");
  }
  const Result<json::Value> manifest = json::parse(manifest_bytes);
  if (!manifest) return fail("Frozen manifest is invalid JSON: " + manifest.error());
  const std::string build_id = json::string_or_empty(*manifest, "buildId");

  const std::string file_name = inventory_path.filename().string();
  if (file_name.empty() || !text::is_valid_utf8(file_name)) return fail("Frozen inventory filename is invalid");
  const json::Value* entry = nullptr;
  if (const auto outputs = manifest->find("outputs"); outputs != manifest->end() && outputs->is_array()) {
    for (const auto& output : *outputs) {
      if (json::string_or_empty(output, "path") == file_name) {
        entry = &output;
        break;
      }
    }
  }
  if (!entry) return fail("Frozen manifest does not bind the selected inventory file");
  const std::string declared_sha256 = json::string_or_empty(*entry, "sha256");
  const auto records = entry->find("records");
  if (records == entry->end() || !records->is_number_unsigned()) {
    return fail("Frozen manifest does not declare an inventory record count");
  }
  const std::uint64_t declared = records->get<std::uint64_t>();
  if (!text::is_valid_utf8(inventory)) return fail("Frozen inventory must be UTF-8 JSONL");
  const std::size_t counted = frozen_inventory_lines(inventory).size();
  if (declared == 0 || declared > kMaxFrozenLines || declared != counted) {
    return fail(
        "Frozen inventory has " + std::to_string(counted) + " records; manifest declares " + std::to_string(declared)
    );
  }
  records::FrozenInventoryImportInput import;
  import.build_id = build_id;
  import.inventory_sha256 = declared_sha256;
  import.jsonl = std::move(inventory);
  import.document_bindings = input.document_bindings;
  return import_frozen_inventory(repository, import);
}

Result<FrozenImportResult> import_frozen_campaign_files_logged(
    repository::Repository& repository, const records::FrozenInventoryFileImportInput& input
) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
    );
  };
  log::info(
      kLogTarget,
      "frozen inventory file import started: manifest=" + input.manifest_path + " inventory=" + input.inventory_path
  );
  Result<FrozenImportResult> result = read_frozen_campaign_files(repository, input);
  if (!result) {
    log::error(kLogTarget, "frozen inventory file import rejected in " + elapsed_ms() + " ms: " + result.error());
    return result;
  }
  log::info(
      kLogTarget, "frozen inventory file import completed in " + elapsed_ms() + " ms: imported=" +
                      std::to_string(result->imported) + " refreshed=" + std::to_string(result->updated_existing) +
                      " duplicates=" + std::to_string(result->duplicates_suppressed)
  );
  return result;
}

}  // namespace tovrin::applications
