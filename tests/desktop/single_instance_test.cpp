// Two real desktop starts on one machine: the second hands over to the first
// or says why it cannot, whether they share the runtime folder or only the
// data folder; two desktops never both run on one data folder.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/child.h"
#include "harness/poll.h"

namespace tovrin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kLimit = 60s;

class Start {
 public:
  Start(
      const fs::path& root, const std::string& name, const fs::path& runtime, const fs::path& data,
      const std::string& program = TOVRIN_PROBE_PROGRAM
  )
      : name_(name),
        child_(fs::path(program), arguments(program, runtime, data), environment(root, runtime, data), root) {}

  Child& child() { return child_; }

  bool says(const std::string& text) {
    return poll_until([&] { return child_.out().find(text) != std::string::npos; }, kLimit, 20ms);
  }

  // Which start this is, for a failure's message.
  const std::string& name() const { return name_; }

 private:
  // The probe takes its folders as arguments; the desktop finds them as a
  // launch from a session would, through XDG_RUNTIME_DIR and XDG_DATA_HOME.
  static std::vector<std::string> arguments(const std::string& program, const fs::path& runtime, const fs::path& data) {
    if (program != TOVRIN_PROBE_PROGRAM) return {};
    return {(runtime / "org.tovrin.desktop").string(), (data / "org.tovrin.desktop").string()};
  }

  static Environment environment(const fs::path& root, const fs::path& runtime, const fs::path& data) {
    return {{"XDG_RUNTIME_DIR", runtime.string()},           {"XDG_DATA_HOME", data.string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},   {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()}, {"HOME", root.string()}};
  }

  std::string name_;
  Child child_;
};

struct SecondLaunch {
  const char* name;
  bool same_runtime;
  bool same_data;
  // The second start is the desktop program itself, not the probe.
  bool desktop = false;
};

class SingleInstanceTest : public ::testing::TestWithParam<SecondLaunch> {};

TEST_P(SingleInstanceTest, ASecondStartHandsOverExactlyWhenItSharesAFolder) {
  const SecondLaunch& launch = GetParam();
  const fs::path root = make_temp_dir("tovrin-instance");
  const fs::path runtime_a = root / "run-a", data_a = root / "data-a";
  const fs::path runtime_b = launch.same_runtime ? runtime_a : root / "run-b";
  const fs::path data_b = launch.same_data ? data_a : root / "data-b";

  Start first(root, "first", runtime_a, data_a);
  ASSERT_TRUE(first.says("primary\n")) << first.child().err();
  Start second(root, "second", runtime_b, data_b, launch.desktop ? TOVRIN_DESKTOP_PROGRAM : TOVRIN_PROBE_PROGRAM);

  if (launch.same_runtime || launch.same_data) {
    const auto exit = second.child().wait_for(kLimit);
    ASSERT_TRUE(exit) << "the " << second.name() << " start kept running";
    EXPECT_TRUE(exit->exited && exit->status == 0) << second.child().err();
    EXPECT_TRUE(first.says("second launch\n")) << "the first was not brought forward";
  } else {
    ASSERT_TRUE(second.says("primary\n")) << second.child().err();
    EXPECT_EQ(first.child().out(), "primary\n");
  }

  // The first's end frees the folder for the next start.
  first.child().terminate();
  ASSERT_TRUE(first.child().wait_for(kLimit));
  if (launch.same_runtime || launch.same_data) {
    Start third(root, "third", runtime_b, data_b);
    EXPECT_TRUE(third.says("primary\n")) << third.child().err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SingleInstanceTest,
    ::testing::Values(
        SecondLaunch{"SameRuntimeSameData", true, true}, SecondLaunch{"OtherRuntimeSameData", false, true},
        SecondLaunch{"SameRuntimeOtherData", true, false}, SecondLaunch{"OtherRuntimeOtherData", false, false},
        SecondLaunch{"DesktopWithOtherRuntimeSameData", false, true, true}
    ),
    [](const auto& launch) { return std::string(launch.param.name); }
);

// The running one is stopped, so nothing answers the hand-over: the second
// start on the same data folder must not run beside it.
TEST(SingleInstanceDataFolderTest, AStartThatCannotHandOverEndsNamingTheDataFolder) {
  const fs::path root = make_temp_dir("tovrin-instance");
  Start first(root, "first", root / "run-a", root / "data");
  ASSERT_TRUE(first.says("primary\n")) << first.child().err();
  first.child().signal(SIGSTOP);
  Start second(root, "second", root / "run-b", root / "data");
  const auto exit = second.child().wait_for(kLimit);
  first.child().signal(SIGCONT);
  ASSERT_TRUE(exit) << "the second start kept running";
  EXPECT_TRUE(exit->exited && exit->status == 1);
  EXPECT_EQ(second.child().out(), "");
  const std::string said = second.child().err();
  EXPECT_NE(
      said.find(
          "another Tovrin desktop is already running on the data folder " +
          (root / "data" / "org.tovrin.desktop").string()
      ),
      std::string::npos
  ) << said;
}

}  // namespace
}  // namespace tovrin::testing
