#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "applications/frozen_files.h"
#include "common/crypto.h"
#include "common/json/writer.h"
#include "repository/test_support.h"
#include "harness/memory_secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::applications {
namespace {

using namespace tovrin::repository;
namespace fs = std::filesystem;

const std::string kBuild = std::string(64, 'A');

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string hex24(int n) {
  std::string s = std::to_string(n);
  return std::string(24 - s.size(), '0') + s;
}

// One line that passes every rule; tests change what they look at.
json::Value line(int n) {
  json::Value v = json::Value::object();
  v["inventoryId"] = hex24(n);
  v["company"] = "Company " + std::to_string(n);
  v["title"] = "Platform Engineer";
  v["canonicalUrl"] = "https://boards.greenhouse.io/company" + std::to_string(n) + "/jobs/" + std::to_string(n);
  v["externalJobId"] = "job-" + std::to_string(n);
  v["provider"] = "greenhouse";
  v["queue"] = "execution-eligible";
  v["sourceRecordSha256"] = std::string(64, 'b');
  v["documentRoute"] = "resume";
  v["executionEligible"] = true;
  v["location"] = " Remote ";
  v["fitRationale"] = "FIT-RATIONALE-MARKER";
  v["researchLane"] = "ats";
  return v;
}

std::string jsonl(const std::vector<json::Value>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.dump() + "\n";
  return out;
}

class FrozenImportTest : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    files = dir.path() / "campaign";
    fs::create_directories(files);
    resume = files / "resume.pdf";
    write_file(resume, "%PDF-1.4 resume");
    bindings = {{"resume", resume.string()}};
  }

  Result<FrozenImportResult> import_text(const std::string& text, std::string digest = "") {
    records::FrozenInventoryImportInput input;
    input.build_id = kBuild;
    input.inventory_sha256 = digest.empty() ? crypto::sha256_hex(text) : digest;
    input.jsonl = text;
    input.document_bindings = bindings;
    return import_frozen_inventory(*repository, input);
  }

  Result<FrozenImportResult> import_lines(const std::vector<json::Value>& lines) { return import_text(jsonl(lines)); }

  std::string error_of(const std::vector<json::Value>& lines) {
    const auto r = import_lines(lines);
    return r ? "imported" : r.error();
  }

  // Writes manifest + inventory and imports them through the file command.
  Result<FrozenImportResult> import_files(
      const std::string& inventory, json::Value outputs, std::string manifest_name = "manifest.json",
      std::string inventory_name = "inventory.jsonl"
  ) {
    json::Value manifest = json::Value::object();
    manifest["buildId"] = kBuild;
    manifest["outputs"] = std::move(outputs);
    write_file(files / manifest_name, manifest.dump());
    write_file(files / inventory_name, inventory);
    records::FrozenInventoryFileImportInput input;
    input.manifest_path = (files / manifest_name).string();
    input.inventory_path = (files / inventory_name).string();
    input.document_bindings = bindings;
    return read_frozen_campaign_files(*repository, input);
  }

  json::Value outputs_for(const std::string& inventory, json::Value records, std::string name = "inventory.jsonl") {
    json::Value entry = json::Value::object();
    entry["path"] = name;
    entry["sha256"] = crypto::sha256_hex(inventory);
    entry["records"] = std::move(records);
    return json::Value::array({entry});
  }

  std::string dump() {
    return scalar(
               "SELECT count(*) || ':' || coalesce(group_concat(id || status || updated_at, ','), '') "
               "FROM (SELECT * FROM workspace_records ORDER BY id)"
           ) +
           "/" + scalar("SELECT count(*) FROM activity_entries") + "/" +
           scalar("SELECT count(*) FROM managed_sync_outbox");
  }

  records::WorkspaceRecord stored(const std::string& id) {
    auto connection = connect();
    auto record = load_record_by_id(connection, *repository, id);
    if (!record || !*record) throw std::runtime_error("no record " + id);
    return **record;
  }

  void save(records::WorkspaceRecordInput input) {
    auto r = save_workspace_record(*repository, input);
    ASSERT_TRUE(r) << r.error();
  }

  fs::path files;
  fs::path resume;
  records::DocumentBindings bindings;
};

TEST_F(FrozenImportTest, WritesTargetsAndBatch) {
  std::vector<json::Value> lines = {line(1), line(2)};
  lines[1]["provider"] = "LinkedIn";
  lines[1]["canonicalUrl"] = "https://www.linkedin.com/jobs/view/2";
  lines[1]["lane"] = "fallback";
  lines[1]["researchLane"] = "";
  lines[1]["qualificationScore"] = 99;
  lines[1]["executionUrl"] = "https://evil.example/apply";
  lines[1]["documentSelectionNeedsHuman"] = false;
  lines[1]["custom"] = "kept";
  const auto r = import_lines(lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 2u);
  EXPECT_EQ(r->target_ids, (std::vector<std::string>{"inventory-" + hex24(1), "inventory-" + hex24(2)}));

  const records::WorkspaceRecord t = stored("inventory-" + hex24(2));
  EXPECT_EQ(t.kind, "application_target");
  EXPECT_EQ(t.title, "Company 2");
  EXPECT_EQ(t.subtitle, "Platform Engineer");
  EXPECT_EQ(t.status, "discovered");
  EXPECT_EQ(t.tags, (std::vector<std::string>{"frozen-inventory", "linkedin", "linkedin_jobs"}));
  EXPECT_EQ(t.notes, "FIT-RATIONALE-MARKER");
  const json::Value& m = t.metadata;
  EXPECT_EQ(m["approvedDocumentPath"], fs::canonical(resume).string());
  EXPECT_EQ(m["approvedDocumentSha256"], crypto::sha256_hex("%PDF-1.4 resume"));
  EXPECT_EQ(m["frozenInventoryBuildId"], std::string(64, 'a'));
  EXPECT_EQ(m["reviewState"], "confirmed");
  EXPECT_EQ(m["source"], "frozen-inventory:linkedin");
  EXPECT_EQ(m["location"], "Remote");
  EXPECT_EQ(m["provider"], "linkedin");
  EXPECT_EQ(m["researchLane"], "fallback");
  EXPECT_EQ(m["lane"], "linkedin_jobs");
  EXPECT_EQ(m["custom"], "kept");
  EXPECT_FALSE(m.contains("qualificationScore"));
  EXPECT_FALSE(m.contains("executionUrl"));
  EXPECT_FALSE(m.contains("documentSelectionNeedsHuman"));

  std::string answer;
  json::Writer w(answer);
  write_json(w, *r);
  EXPECT_TRUE(
      answer.starts_with(R"({"batch":{"id":"frozen-batch-aaaaaaaaaaaaaaaaaaaaaaaa","kind":"application_batch",)"
                         R"("title":"Frozen application inventory","subtitle":"2 ready · 0 duplicate-suppressed")")
  ) << answer;
  EXPECT_TRUE(answer.ends_with(
      R"(,"imported":2,"updatedExisting":0,"duplicatesSuppressed":0,"targetIds":["inventory-)" + hex24(1) +
      R"(","inventory-)" + hex24(2) + R"("],"duplicateInventoryIds":[],"inventorySha256":")" + r->inventory_sha256 +
      R"("})"
  )) << answer;
}

TEST_F(FrozenImportTest, WholeInventoryChecks) {
  const std::string good = jsonl({line(1)});
  const struct {
    const char* name;
    std::function<Result<FrozenImportResult>()> run;
    std::string expected;
  } cases[] = {
      {"build id",
       [&] {
         records::FrozenInventoryImportInput in;
         in.build_id = "abc";
         in.inventory_sha256 = crypto::sha256_hex(good);
         in.jsonl = good;
         return import_frozen_inventory(*repository, in);
       },
       "Frozen inventory build ID must be a SHA-256 digest"},
      {"digest", [&] { return import_text(good, "xyz"); }, "Frozen inventory file hash must be a SHA-256 digest"},
      {"mismatch", [&] { return import_text(good, std::string(64, '0')); },
       "Frozen inventory hash mismatch: expected " + std::string(64, '0') + ", received " + crypto::sha256_hex(good)},
      {"upper-case digest accepted",
       [&] {
         std::string d = crypto::sha256_hex(good);
         for (auto& c : d) c = static_cast<char>(std::toupper(c));
         return import_text(good, " " + d + " ");
       },
       "imported"},
      {"no records", [&] { return import_text(" \n\r\n"); },
       "Frozen inventory must contain between 1 and 1,000 records"},
  };
  for (const auto& c : cases) {
    const auto r = c.run();
    EXPECT_EQ(r ? "imported" : r.error(), c.expected) << c.name;
  }
}

TEST_F(FrozenImportTest, LineRules) {
  const auto with = [](std::function<void(json::Value&)> change) {
    json::Value l = line(2);
    change(l);
    return std::vector<json::Value>{line(1), l};
  };
  const std::string eacute80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xc3\xa9";
    return s;
  }();
  const std::string two = "Frozen inventory line 2 ";
  const std::string untrusted = two + "is missing trusted execution metadata";
  const std::string unapproved = two + "is not an approved authoritative ATS URL or verified Greenhouse career wrapper";
  const auto wrapper = [](json::Value& l) {
    l["canonicalUrl"] = "https://careers.company2.example/jobs?gh_jid=job-2&x=1";
    l["liveValidationState"] = "LIVE_IN_OFFICIAL_ATS_FEED";
    l["board"] = "company2";
    l["authoritativeFeed"] = "https://boards-api.greenhouse.io/v1/boards/company2/jobs?content=true";
  };
  const struct {
    const char* name;
    std::vector<json::Value> lines;
    std::string expected;
  } cases[] = {
      {"not JSON", {}, ""},
      {"company of 160 bytes (80 two-byte characters)", with([&](auto& l) { l["company"] = eacute80; }), "imported"},
      {"company of 161 bytes", with([&](auto& l) { l["company"] = eacute80 + "x"; }), untrusted},
      {"title 240 / 241", with([](auto& l) { l["title"] = std::string(241, 't'); }), untrusted},
      {"title 240", with([](auto& l) { l["title"] = std::string(240, 't'); }), "imported"},
      {"job id 161", with([](auto& l) { l["externalJobId"] = std::string(161, 'j'); }), untrusted},
      {"job id as a number", with([](auto& l) { l["externalJobId"] = 7; }), untrusted},
      {"inventory id of 23", with([](auto& l) { l["inventoryId"] = std::string(23, 'a'); }), untrusted},
      {"inventory id in capitals", with([](auto& l) { l["inventoryId"] = std::string(24, 'F'); }), "imported"},
      {"source digest in capitals", with([](auto& l) { l["sourceRecordSha256"] = std::string(64, 'C'); }), "imported"},
      {"queue", with([](auto& l) { l["queue"] = "Execution-eligible"; }), untrusted},
      {"eligibility as text", with([](auto& l) { l["executionEligible"] = "true"; }), untrusted},
      {"bad URL", with([](auto& l) { l["canonicalUrl"] = "boards.greenhouse.io/x"; }), two + "has an invalid URL"},
      {"http on an approved host", with([](auto& l) { l["canonicalUrl"] = "http://jobs.lever.co/x/1"; }), unapproved},
      {"approved host in capitals", with([](auto& l) { l["canonicalUrl"] = "https://JOBS.LEVER.CO/x/1"; }), "imported"},
      {"lookalike host", with([](auto& l) { l["canonicalUrl"] = "https://jobs.lever.co.evil.example/x"; }), unapproved},
      {"verified wrapper", with(wrapper), "imported"},
      {"wrapper, gh_jid with +", with([&](auto& l) {
         wrapper(l);
         l["externalJobId"] = "job 2";
         l["canonicalUrl"] = "https://c.example/j?gh_jid=job+2";
       }),
       "imported"},
      {"wrapper, gh_jid with %2B", with([&](auto& l) {
         wrapper(l);
         l["externalJobId"] = "job+2";
         l["canonicalUrl"] = "https://c.example/j?gh_jid=job%2B2";
       }),
       "imported"},
      {"wrapper, gh_jid missing", with([&](auto& l) {
         wrapper(l);
         l["canonicalUrl"] = "https://c.example/j?jid=job-2";
       }),
       unapproved},
      {"wrapper, feed host", with([&](auto& l) {
         wrapper(l);
         l["authoritativeFeed"] = "https://api.greenhouse.io/v1/boards/company2/jobs";
       }),
       unapproved},
      {"wrapper, feed path", with([&](auto& l) {
         wrapper(l);
         l["authoritativeFeed"] = "https://boards-api.greenhouse.io/v1/boards/other/jobs";
       }),
       unapproved},
      {"wrapper, empty board", with([&](auto& l) {
         wrapper(l);
         l["board"] = "";
       }),
       unapproved},
      {"wrapper, state", with([&](auto& l) {
         wrapper(l);
         l["liveValidationState"] = "live";
       }),
       unapproved},
      {"wrapper, not greenhouse", with([&](auto& l) {
         wrapper(l);
         l["provider"] = "lever";
       }),
       unapproved},
      {"provider in capitals", with([](auto& l) { l["provider"] = " ASHBY "; }), "imported"},
      {"unknown provider", with([](auto& l) { l["provider"] = "Workday"; }), two + "uses unsupported provider workday"},
      {"duplicate requisition in another case", with([](auto& l) {
         l["company"] = "COMPANY 1!";
         l["externalJobId"] = "JOB 1";
       }),
       "Frozen inventory contains duplicate requisition on line 2"},
      {"duplicate inventory id", with([](auto& l) { l["inventoryId"] = hex24(1); }),
       "Frozen inventory contains duplicate inventory ID on line 2"},
      {"unbound route", with([](auto& l) { l["documentRoute"] = "cover"; }),
       two + "has no approved document binding for cover"},
  };
  for (const auto& c : cases) {
    if (c.lines.empty()) continue;
    // Each case on an empty workspace so earlier imports give no evidence.
    exec("DELETE FROM workspace_records");
    EXPECT_EQ(error_of(c.lines), c.expected) << c.name;
  }
  EXPECT_EQ(import_text(line(1).dump() + "\n\n[1]\n").error(), "Frozen inventory line 2 must be an object");
  EXPECT_EQ(
      import_text("\n{\"a\":\n").error(),
      "Invalid frozen inventory JSONL line 1: EOF while parsing a value at line 1 column 5"
  );
}

// Two companies written only in a script that normalises to nothing have no
// requisition key: neither refuses nor suppresses the other.
TEST_F(FrozenImportTest, KeylessRequisitionsAreNotDuplicates) {
  std::vector<json::Value> lines = {line(1), line(2)};
  lines[0]["company"] = "\xe5\xb7\xa5\xe7\xa8\x8b";
  lines[1]["company"] = "\xce\xb1\xce\xb2";
  lines[1]["externalJobId"] = "job-1";
  const auto r = import_lines(lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 2u);
}

TEST_F(FrozenImportTest, Documents) {
  fs::create_directories(files / "docs");
  write_file(files / "docs" / "CV.PDF", "pdf");
  write_file(files / "docs" / "notes.txt", "txt");
  write_file(files / "docs" / "other.pdf", "other");
  fs::create_symlink(files / "docs" / "CV.PDF", files / "docs" / "link.pdf");
  bindings["upper"] = (files / "docs" / "CV.PDF").string();
  bindings["text"] = (files / "docs" / "notes.txt").string();
  bindings["gone"] = (files / "docs" / "missing.pdf").string();
  const std::string two = "Frozen inventory line 2 ";
  const struct {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string expected;
  } cases[] = {
      {"upper-case extension", [](auto& l) { l["documentRoute"] = "upper"; }, "imported"},
      {"text file", [](auto& l) { l["documentRoute"] = "text"; }, two + "document must be PDF, DOC or DOCX"},
      {"missing file", [](auto& l) { l["documentRoute"] = "gone"; }, two + "references a missing approved document"},
      {"path of a bound file through a link",
       [&](auto& l) { l["documentPath"] = (files / "docs" / "link.pdf").string(); }, "imported"},
      {"path of an unbound file", [&](auto& l) { l["documentPath"] = (files / "docs" / "other.pdf").string(); },
       two + "has no approved document binding for " + (files / "docs" / "other.pdf").string()},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM workspace_records");
    json::Value l = line(2);
    c.change(l);
    EXPECT_EQ(error_of({line(1), l}), c.expected) << c.name;
  }
}

TEST_F(FrozenImportTest, SuppressionAndRefresh) {
  ASSERT_TRUE(import_lines({line(1), line(2), line(3), line(4), line(5)}));
  // Line 1 moves on; line 2 is archived; line 3 stays discovered.
  records::WorkspaceRecord moved = stored("inventory-" + hex24(1));
  save(
      {moved.id, moved.kind, moved.title, moved.subtitle, "qualified", std::nullopt, moved.reference, moved.tags,
       moved.notes, moved.metadata, true}
  );
  exec("UPDATE workspace_records SET archived_at='2026-01-01T00:00:00Z' WHERE id='inventory-" + hex24(2) + "'");
  // Line 4's id is taken by a record of another kind.
  exec("UPDATE workspace_records SET kind='goal' WHERE id='inventory-" + hex24(4) + "'");
  const std::string before = scalar("SELECT updated_at FROM workspace_records WHERE id='inventory-" + hex24(1) + "'");

  std::vector<json::Value> again = {line(1), line(2), line(3), line(4), line(5), line(6)};
  // Line 6 shares only its URL with line 5: suppressed by evidence of this import.
  again[5]["canonicalUrl"] = again[4]["canonicalUrl"];
  const auto r = import_lines(again);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 0u);
  EXPECT_EQ(r->updated_existing, 2u);
  EXPECT_EQ(r->target_ids, (std::vector<std::string>{"inventory-" + hex24(3), "inventory-" + hex24(5)}));
  EXPECT_EQ(r->duplicate_inventory_ids, (std::vector<std::string>{hex24(1), hex24(2), hex24(4), hex24(6)}));
  EXPECT_EQ(scalar("SELECT updated_at FROM workspace_records WHERE id='inventory-" + hex24(1) + "'"), before);
  EXPECT_EQ(
      scalar("SELECT archived_at FROM workspace_records WHERE id='inventory-" + hex24(2) + "'"), "2026-01-01T00:00:00Z"
  );
  EXPECT_EQ(stored("inventory-" + hex24(1)).status, "qualified");
  // The batch keeps every id it ever listed, sorted and once each.
  const json::Value ids = stored("frozen-batch-" + std::string(24, 'a')).metadata["targetIds"];
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(r->batch.subtitle, "5 ready \xc2\xb7 4 duplicate-suppressed");
}

TEST_F(FrozenImportTest, StoredApplicationsAreEvidenceEvenArchived) {
  json::Value meta = json::Value::object();
  meta["externalJobId"] = "JOB-1";
  save(
      {"app-1",
       "application",
       "company 1",
       "Engineer",
       "submitted",
       std::nullopt,
       "https://other.example/1",
       {},
       "",
       meta,
       true}
  );
  save(
      {"app-2",
       "application",
       "Someone",
       "Engineer",
       "submitted",
       std::nullopt,
       line(2)["canonicalUrl"].get<std::string>() + "/?utm=1",
       {},
       "",
       json::Value::object(),
       true}
  );
  exec("UPDATE workspace_records SET archived_at='2026-01-01T00:00:00Z'");
  const auto r = import_lines({line(1), line(2)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->imported, 0u);
  EXPECT_EQ(r->duplicate_inventory_ids, (std::vector<std::string>{hex24(1), hex24(2)}));
  EXPECT_EQ(r->batch.subtitle, "0 ready \xc2\xb7 2 duplicate-suppressed");
  EXPECT_EQ(scalar("SELECT count(*) FROM workspace_records WHERE kind='application_batch'"), "1");
}

// While another connection holds the write lock, the import waits for it and
// then sees what it committed: a target stored meanwhile is evidence, never a
// stale miss. Whether the import starts before or after the commit, the answer
// must be the same.
TEST_F(FrozenImportTest, ATargetCommittedWhileTheImportWaitsIsEvidence) {
  auto other = connect();
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  std::optional<Result<FrozenImportResult>> result;
  std::thread importer([&] { result = import_lines({line(1)}); });
  records::WorkspaceRecordInput taken;
  taken.id = "elsewhere";
  taken.kind = "application_target";
  taken.title = "Someone";
  taken.subtitle = "Engineer";
  taken.status = "qualified";
  taken.reference = line(1)["canonicalUrl"].get<std::string>();
  taken.metadata = json::Value::object();
  taken.enabled = true;
  ASSERT_TRUE(upsert_workspace_record(other, *repository, taken, "2026-12-14T10:00:00+00:00", false));
  ASSERT_TRUE(other.exec("COMMIT"));
  importer.join();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
  EXPECT_EQ((*result)->imported, 0u);
  EXPECT_EQ((*result)->duplicate_inventory_ids, (std::vector<std::string>{hex24(1)}));
}

TEST_F(FrozenImportTest, AllOrNothing) {
  std::vector<json::Value> lines;
  for (int i = 1; i <= 600; ++i) lines.push_back(line(i));
  exec(
      "CREATE TABLE insert_count(n INTEGER); INSERT INTO insert_count VALUES(0);"
      "CREATE TRIGGER abort_500 BEFORE INSERT ON workspace_records BEGIN "
      "UPDATE insert_count SET n = n + 1; "
      "SELECT RAISE(ABORT, 'stopped at 500') WHERE (SELECT n FROM insert_count) >= 500; END;"
  );
  const std::string before = dump();
  const auto r = import_lines(lines);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("stopped at 500"), std::string::npos) << r.error();
  EXPECT_EQ(dump(), before);
}

TEST_F(FrozenImportTest, CampaignFiles) {
  const std::string inventory = jsonl({line(1), line(2), line(3)});
  const std::string with_blanks = line(1).dump() + "\r\n\n  \n" + line(2).dump() + "\r\n" + line(3).dump();
  ::mkfifo((files / "pipe.jsonl").c_str(), 0600);
  fs::create_directories(files / "folder.json");
  write_file(files / "a.txt", "{}");
  fs::create_symlink(files / "a.txt", files / "a.json");
  write_file(files / "big.json", std::string(1'000'001, ' '));
  write_file(files / "edge.json", "{}" + std::string(1'000'000 - 2, ' '));

  const auto run = [&](std::string manifest, std::string inv) {
    records::FrozenInventoryFileImportInput in;
    in.manifest_path = manifest.empty() ? "" : (files / manifest).string();
    in.inventory_path = inv.empty() ? "" : (files / inv).string();
    in.document_bindings = bindings;
    const auto r = read_frozen_campaign_files(*repository, in);
    return r ? std::string("imported") : r.error();
  };
  write_file(files / "inventory.jsonl", inventory);
  EXPECT_EQ(run("missing.json", "inventory.jsonl"), "Frozen manifest cannot be read: No such file or directory");
  EXPECT_EQ(run("big.json", "missing.jsonl"), "Frozen inventory cannot be read: No such file or directory");
  EXPECT_EQ(run("a.json", "inventory.jsonl"), "Frozen campaign requires a .json manifest and .jsonl inventory");
  EXPECT_EQ(run("folder.json", "inventory.jsonl"), "Frozen manifest cannot be read: not a regular file");
  EXPECT_EQ(run("big.json", "inventory.jsonl"), "Frozen campaign files exceed the local import size limit");
  EXPECT_EQ(run("edge.json", "pipe.jsonl"), "Frozen inventory cannot be read: not a regular file");
  EXPECT_EQ(run("edge.json", "inventory.jsonl"), "Frozen manifest does not bind the selected inventory file");

  const struct {
    const char* name;
    std::string inventory;
    json::Value outputs;
    std::string expected;
    std::string manifest_name = "manifest.json";
  } cases[] = {
      {"good", inventory, outputs_for(inventory, 3), "imported"},
      {"CR line ends and blank lines", with_blanks, outputs_for(with_blanks, 3), "imported"},
      {"extension in capitals", inventory, outputs_for(inventory, 3),
       "Frozen campaign requires a .json manifest and .jsonl inventory", "manifest.JSON"},
      {"outputs as an object", inventory, json::Value::object({{"path", "inventory.jsonl"}}),
       "Frozen manifest does not bind the selected inventory file"},
      {"records 3.0", inventory, outputs_for(inventory, 3.0),
       "Frozen manifest does not declare an inventory record count"},
      {"records \"3\"", inventory, outputs_for(inventory, "3"),
       "Frozen manifest does not declare an inventory record count"},
      {"records -1", inventory, outputs_for(inventory, -1),
       "Frozen manifest does not declare an inventory record count"},
      {"declared 2", inventory, outputs_for(inventory, 2), "Frozen inventory has 3 records; manifest declares 2"},
      {"not UTF-8", inventory + "\xff", outputs_for(inventory, 3), "Frozen inventory must be UTF-8 JSONL"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM workspace_records");
    const auto r = import_files(c.inventory, c.outputs, c.manifest_name);
    EXPECT_EQ(r ? "imported" : r.error(), c.expected) << c.name;
  }
  // Blank lines are not numbered: the third record is line 3.
  std::string bad = line(1).dump() + "\n\n\n" + line(2).dump() + "\n\n{\"x\":1}\n";
  EXPECT_EQ(
      import_files(bad, outputs_for(bad, 3)).error(), "Frozen inventory line 3 is missing trusted execution metadata"
  );
  std::vector<json::Value> many;
  for (int i = 1; i <= 1200; ++i) many.push_back(line(i));
  const std::string big = jsonl(many);
  EXPECT_EQ(
      import_files(big, outputs_for(big, 1200)).error(), "Frozen inventory has 1200 records; manifest declares 1200"
  );
  const std::string at_limit = inventory + std::string(10'000'000 - inventory.size(), '\n');
  EXPECT_EQ(import_files(at_limit, outputs_for(at_limit, 3)) ? "imported" : "refused", "imported");
  EXPECT_EQ(
      import_files(at_limit + "\n", outputs_for(at_limit, 3)).error(),
      "Frozen campaign files exceed the local import size limit"
  );
}

}  // namespace
}  // namespace tovrin::applications
