// The file import against the real Secret Service: what it stores can be read
// back by a later run, and nothing the user wrote about the opening reaches
// the database file, its log or the desktop's log in clear.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "applications/frozen_files.h"
#include "common/crypto.h"
#include "common/log.h"
#include "harness/temp_dir.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::applications {
namespace {

using namespace tovrin::repository;
namespace fs = std::filesystem;

constexpr std::string_view kMarker = "FIT-RATIONALE-MARKER-7d1e";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(FrozenImportWithKeyring, ImportsReopensAndKeepsTheRationaleSealed) {
  testing::TempDir dir("tovrin-frozen");
  const fs::path data = dir / "data";
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  const log::FileSink sink{.directory = logs};
  ASSERT_TRUE(log::init(&sink));

  write_file(dir / "resume.pdf", "%PDF resume");
  json::Value line = json::Value::object();
  line["inventoryId"] = "0123456789abcdef01234567";
  line["company"] = "Keyring Corp";
  line["title"] = "Platform Engineer";
  line["canonicalUrl"] = "https://jobs.lever.co/keyring/1";
  line["externalJobId"] = "K-1";
  line["provider"] = "lever";
  line["queue"] = "execution-eligible";
  line["sourceRecordSha256"] = std::string(64, 'c');
  line["documentRoute"] = "resume";
  line["executionEligible"] = true;
  line["fitRationale"] = kMarker;
  const std::string inventory = line.dump() + "\n";
  json::Value manifest = json::Value::object();
  manifest["buildId"] = std::string(64, 'd');
  manifest["outputs"] = json::Value::array(
      {json::Value::object({{"path", "campaign.jsonl"}, {"sha256", crypto::sha256_hex(inventory)}, {"records", 1}})}
  );
  write_file(dir / "campaign.json", manifest.dump());
  write_file(dir / "campaign.jsonl", inventory);

  records::FrozenInventoryFileImportInput input;
  input.manifest_path = (dir / "campaign.json").string();
  input.inventory_path = (dir / "campaign.jsonl").string();
  input.document_bindings = {{"resume", (dir / "resume.pdf").string()}};
  {
    auto repository = open_repository(data, make_libsecret_store());
    ASSERT_TRUE(repository) << repository.error();
    const auto result = import_frozen_campaign_files_logged(**repository, input);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imported, 1u);
  }
  auto reopened = open_repository(data, make_libsecret_store());
  ASSERT_TRUE(reopened) << reopened.error();
  auto connection = open_database_connection((*reopened)->database_path());
  ASSERT_TRUE(connection) << connection.error();
  const auto target = load_record_by_id(*connection, **reopened, "inventory-0123456789abcdef01234567");
  ASSERT_TRUE(target && *target) << (target ? "missing" : target.error());
  EXPECT_EQ((*target)->notes, kMarker);

  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_all(entry.path()).find(kMarker), std::string::npos) << entry.path();
    }
  }
  std::string logged;
  for (const auto& entry : fs::directory_iterator(logs)) logged += read_all(entry.path());
  EXPECT_NE(logged.find("frozen inventory file import completed in "), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kMarker), std::string::npos);
  ASSERT_TRUE(log::init(nullptr));
}

}  // namespace
}  // namespace tovrin::applications
