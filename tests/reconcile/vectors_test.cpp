// The reconciliation tool's records against the shared result-commit
// vectors, which the page's builder runs too (ui/test/result-commit-
// vectors.test.ts): for each reconciliation case, the answer's receipt and
// the stored target become exactly the records given there, with the
// departures the file lists for this tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "bin/tovrin-reconcile-receipts/reconcile.h"
#include "common/json/decode.h"
#include "common/json/writer.h"
#include "records/decoders.h"
#include "records/writers.h"

namespace tovrin::reconcile {
namespace {

json::Value vectors() {
  std::ifstream in(TOVRIN_SOURCE_DIR "/tests/vectors/result-commit.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// The page's record with the tool's departures applied.
json::Value expected_of(
    const json::Value& departures, const std::string& record, json::Value expected,
    const records::WorkspaceRecord& target, const VerifiedReceipt& receipt
) {
  const bool copies_target = record == "application" || record == "target";
  const auto& not_set = departures["metadataNotSet"];
  if (not_set.contains(record)) {
    for (const std::string& key : texts(not_set[record])) {
      json::Value& metadata = expected["metadata"];
      metadata.erase(key);
      if (copies_target && target.metadata.contains(key)) metadata[key] = target.metadata[key];
    }
  }
  if (record == "attempt" && departures["attemptedAt"] == "receivedAt") {
    expected["metadata"]["attemptedAt"] = receipt.received_at;
  }
  const auto sorted = texts(departures["sortedTags"]);
  if (std::ranges::find(sorted, record) != sorted.end()) {
    const auto tags = texts(expected["tags"]);
    const std::set<std::string> set(tags.begin(), tags.end());
    expected["tags"] = std::vector<std::string>(set.begin(), set.end());
  }
  if (record == "target" && departures["targetEnabled"] == "stored") expected["enabled"] = target.enabled;
  return expected;
}

TEST(ResultCommitVectors, TheToolBuildsTheRecordsOfEachReconciliationCase) {
  const json::Value all = vectors();
  int ran = 0;
  for (const auto& c : all["cases"]) {
    if (!c.contains("reconciliation") || c["reconciliation"] != true) continue;
    SCOPED_TRACE(c["name"].get<std::string>());
    ++ran;
    auto receipt = json::decode<VerifiedReceipt>(c["answer"]["receipt"]);
    ASSERT_TRUE(receipt) << receipt.error();
    auto target = json::decode<records::WorkspaceRecord>(c["target"]);
    ASSERT_TRUE(target) << target.error();
    // The tool makes its approval and attempt ids from the receipt; the case
    // gives the page the same ones.
    EXPECT_EQ(c["approval"]["approvalId"], "receipt-reconciliation-" + receipt->id);
    EXPECT_EQ(c["attemptId"], "attempt-" + receipt->id);

    auto commit = build_commit(*receipt, *target, c["now"].get<std::string>());
    ASSERT_TRUE(commit) << commit.error();
    const std::pair<const char*, json::Value> built[] = {
        {"attempt", json::to_value(commit->attempt)},
        {"receipt", json::to_value(commit->receipt)},
        {"application", json::to_value(commit->application)},
        {"target", json::to_value(commit->target)},
    };
    for (const auto& [record, value] : built) {
      const json::Value expected = expected_of(all["reconciliation"], record, c["records"][record], *target, *receipt);
      EXPECT_EQ(json::to_json(value), json::to_json(expected)) << record;
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace tovrin::reconcile
