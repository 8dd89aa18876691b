// A frozen campaign as the user's two files: the input up to the first NUL
// is the manifest, the rest the inventory; "@digest@" in the manifest stands
// for the inventory's SHA-256, so that imports can get past the digest check
// and reach the storage phase of a real repository (a private SQLite file
// with an in-memory secret store). The document bindings name a PDF, a DOCX
// and a text file. The inventory lines are also validated on their own.
// Whatever the files say: a refusal is a message in UTF-8; an accepted import
// stores one target per line or suppresses it; validated lines are one per
// inventory line, each keyed by its inventory id.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "applications/frozen_files.h"
#include "applications/frozen_lines.h"
#include "common/crypto.h"
#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "harness/memory_secret_store.h"
#include "repository/repository.h"

using tovrin::fuzz::check;
namespace applications = tovrin::applications;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path dir;
  std::unique_ptr<tovrin::repository::Repository> repository;
  tovrin::records::DocumentBindings bindings;

  Fixture() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("tovrin-fuzz-frozen-" + std::to_string(::getpid()));
    fs::create_directories(dir / "campaign");
    write(dir / "campaign" / "resume.pdf", "%PDF-1.4 resume");
    write(dir / "campaign" / "cover.docx", "PK cover letter");
    write(dir / "campaign" / "notes.txt", "notes");
    bindings = {
        {"resume", (dir / "campaign" / "resume.pdf").string()},
        {"cover", (dir / "campaign" / "cover.docx").string()},
        {"notes", (dir / "campaign" / "notes.txt").string()}};
    auto opened =
        tovrin::repository::open_repository(dir / "data", std::make_shared<tovrin::repository::MemorySecretStore>());
    check(opened.has_value(), "the fuzz repository opens");
    repository = std::move(*opened);
  }

  static void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

Fixture& fixture() {
  static Fixture* const made = [] {
    auto* f = new Fixture;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fixture().dir, ignored);
    });
    return f;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string_view input = tovrin::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  std::string manifest(input.substr(0, nul));
  const std::string inventory(nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1));
  for (std::size_t at = manifest.find("@digest@"); at != std::string::npos; at = manifest.find("@digest@", at))
    manifest.replace(at, 8, tovrin::crypto::sha256_hex(inventory));

  const fs::path manifest_path = f.dir / "campaign" / "manifest.json";
  const fs::path inventory_path = f.dir / "campaign" / "inventory.jsonl";
  Fixture::write(manifest_path, manifest);
  Fixture::write(inventory_path, inventory);
  tovrin::records::FrozenInventoryFileImportInput files{manifest_path.string(), inventory_path.string(), f.bindings};
  const auto imported = applications::read_frozen_campaign_files(*f.repository, files);
  const auto lines = applications::frozen_inventory_lines(inventory);
  if (imported) {
    check(
        imported->imported + imported->updated_existing + imported->duplicates_suppressed == lines.size(),
        "every inventory line is imported, refreshed or suppressed"
    );
    check(
        imported->target_ids.size() == imported->imported + imported->updated_existing,
        "every stored line names its target"
    );
  } else {
    check(
        !imported.error().empty() && tovrin::text::is_valid_utf8(imported.error()),
        "a refused import says why, in UTF-8"
    );
  }

  const std::string build_id(64, 'a');
  const std::string digest = tovrin::crypto::sha256_hex(inventory);
  const applications::FrozenBatchFacts facts{build_id, digest, &f.bindings};
  const auto validated = applications::validate_frozen_lines(lines, facts);
  if (validated) {
    check(validated->size() == lines.size(), "one validated line per inventory line");
    for (const auto& line : *validated)
      check(line.input.id == "inventory-" + line.inventory_id, "a line's record is keyed by its inventory id");
  } else {
    check(!validated.error().empty(), "a refused line says why");
  }
  return 0;
}
