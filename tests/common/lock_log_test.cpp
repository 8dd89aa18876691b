#include "common/lock.h"
#include "common/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(PoisonableMutex, AHolderThatThrowsBreaksTheLockForEveryLaterTaker) {
  PoisonableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(mutex.broken());
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.broken());
  EXPECT_FALSE(mutex.lock());
  bool other_thread_entered = true;
  std::thread([&] { other_thread_entered = mutex.lock().has_value(); }).join();
  EXPECT_FALSE(other_thread_entered);
}

TEST(PoisonableMutex, AGuardCreatedDuringUnwindingOnlyBreaksOnItsOwnException) {
  PoisonableMutex mutex;
  struct Cleanup {
    PoisonableMutex& m;
    ~Cleanup() { auto g = m.lock(); }  // taken and released normally while another exception unwinds
  };
  try {
    Cleanup c{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.broken());
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    ASSERT_TRUE(log::init(nullptr));
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LogFile, LinesCarryUtcDateTimeTargetAndLevel) {
  log::FileSink sink{.directory = dir_};
  ASSERT_TRUE(log::init(&sink));
  log::info("tovrin::browser", "started");
  log::write(log::Level::debug, "tovrin::browser", "dropped below info");
  log::error("tovrin::bridge", "gone");
  std::ifstream in(dir_ / "Tovrin.log");
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_FALSE(std::getline(in, third));
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(.*)\]\[(.*)\] (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, line)) << first;
  EXPECT_EQ(m[1], "tovrin::browser");
  EXPECT_EQ(m[2], "INFO");
  EXPECT_EQ(m[3], "started");
  ASSERT_TRUE(std::regex_match(second, m, line)) << second;
  EXPECT_EQ(m[2], "ERROR");
}

TEST_F(LogFile, RotatesBeforeTheCapAndKeepsTheNewestThree) {
  log::FileSink sink{.directory = dir_, .max_bytes = 400};
  ASSERT_TRUE(log::init(&sink));
  const std::string message(100, 'x');
  // Pre-existing old rotations must be pruned too.
  for (const char* old :
       {"Tovrin_2000-01-01_00-00-00.log", "Tovrin_2000-01-02_00-00-00.log", "Tovrin_2000-01-03_00-00-00.log"}) {
    std::ofstream(dir_ / old) << "old\n";
  }
  for (int i = 0; i < 4; ++i) log::info("t", message);  // the 4th would pass 400 bytes
  EXPECT_LE(fs::file_size(dir_ / "Tovrin.log"), 400u);
  int rotated = 0;
  bool oldest_kept = false;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name != "Tovrin.log" && name.ends_with(".log")) ++rotated;
    if (name == "Tovrin_2000-01-01_00-00-00.log") oldest_kept = true;
  }
  EXPECT_EQ(rotated, 3);
  EXPECT_FALSE(oldest_kept);
}

}  // namespace
}  // namespace tovrin
