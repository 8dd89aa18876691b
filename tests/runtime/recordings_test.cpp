// The recordings of live sessions on a real data folder: what Settings shows
// of them and what a deletion takes.
#include "runtime/recordings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/temp_dir.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TempDir;

class Recordings : public ::testing::Test {
 protected:
  const fs::file_time_type now = fs::file_time_type::clock::now();
  TempDir dir_{"tovrin-recordings"};
  fs::path data() const { return dir_.path() / "data"; }

  // A session folder with `bytes` of segments written `age` ago, and its list.
  void session(const std::string& name, std::size_t bytes, std::chrono::hours age) {
    const fs::path folder = data() / "segments" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "system-000001.caf", std::ios::binary) << std::string(bytes, 'a');
    std::ofstream(folder.string() + ".posted") << "system-000001.caf\n";
    fs::last_write_time(folder / "system-000001.caf", now - age);
    fs::last_write_time(folder, now - age);
  }
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data() / "segments")) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(Recordings, SummaryCountsEverySessionAndByte) {
  auto empty = recordings_summary(data());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->folder, (data() / "segments").string());
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_EQ(empty->sessions, 0u);

  session("s-1-100", 1000, 24h * 40);
  session("s-2-200", 500, 1h);
  auto summary = recordings_summary(data());
  ASSERT_TRUE(summary) << summary.error();
  // The segments and both lists ("system-000001.caf\n", 18 bytes each).
  EXPECT_EQ(summary->bytes, 1000u + 500u + 2 * 18u);
  EXPECT_EQ(summary->sessions, 2u);
}

TEST_F(Recordings, DeletionTakesOnlyWhatIsOlderThanAsked) {
  struct Row {
    const char* what;
    std::optional<std::chrono::hours> older_than;
    std::vector<std::string> left;
  };
  const Row rows[] = {
      // A list without its folder goes with any deletion.
      {"older than 30 days", 24h * 30, {"s-2-200", "s-2-200.posted", "s-3-300", "s-3-300.posted"}},
      {"older than 7 days", 24h * 7, {"s-3-300", "s-3-300.posted"}},
      {"all", std::nullopt, {}},
  };
  session("s-1-100", 1000, 24h * 40);
  session("s-2-200", 1000, 24h * 10);
  session("s-3-300", 1000, 1h);
  std::ofstream(data() / "segments" / "stray.posted") << "x\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto summary = delete_recordings(data(), row.older_than, now);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(left(), row.left);
    EXPECT_EQ(summary->sessions, row.left.size() / 2);
  }
}

TEST_F(Recordings, OneSessionIsDeletedWithItsList) {
  session("s-1-100", 1000, 1h);
  session("s-2-200", 1000, 1h);
  ASSERT_TRUE(delete_session_recordings(data() / "segments" / "s-1-100"));
  EXPECT_EQ(left(), (std::vector<std::string>{"s-2-200", "s-2-200.posted"}));
  // A session whose folder is already gone is no failure.
  EXPECT_TRUE(delete_session_recordings(data() / "segments" / "s-9-900"));
}

// Every list the transcriber keeps beside a session's folder goes with it,
// and one whose folder went another way goes with any deletion: the pieces
// hold whole transcripts.
TEST_F(Recordings, EveryListOfTheTranscriberGoesWithItsSession) {
  session("s-1-100", 1000, 1h);
  session("s-2-200", 1000, 1h);
  for (const std::string name : {"s-1-100", "s-2-200", "stray"})
    for (const std::string list : {".taken", ".pieces", ".reached"})
      std::ofstream(data() / "segments" / (name + list)) << "system-000001.caf\n";
  std::ofstream(data() / "segments" / "stray.posted") << "x\n";
  ASSERT_TRUE(delete_session_recordings(data() / "segments" / "s-1-100"));
  EXPECT_EQ(
      left(), (std::vector<std::string>{
                  "s-2-200", "s-2-200.pieces", "s-2-200.posted", "s-2-200.reached", "s-2-200.taken", "stray.pieces",
                  "stray.posted", "stray.reached", "stray.taken"})
  );
  auto summary = delete_recordings(data(), 24h, now);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(
      left(),
      (std::vector<std::string>{"s-2-200", "s-2-200.pieces", "s-2-200.posted", "s-2-200.reached", "s-2-200.taken"})
  );
  summary = delete_recordings(data(), std::nullopt, now);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrin::runtime
