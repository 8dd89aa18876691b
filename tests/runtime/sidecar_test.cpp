#include "runtime/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "proc/proc_testing.h"

namespace tovrin::runtime {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sidecars here are the process-test helper, started by its file name from
// its own folder as the application starts its shipped executables.
class Sidecar : public ::testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override {
    clear_registry();
    EXPECT_TRUE(testing::children_of_self().empty());
  }

  static void clear_registry() { (*sidecar_health_registry().lock())->clear(); }

  Result<SidecarChild> start(
      std::vector<std::string> args, std::optional<std::string> label = std::nullopt,
      std::optional<std::chrono::milliseconds> own_stop = std::nullopt
  ) {
    fs::path helper = testing::proc_helper();
    return spawn_sidecar(helper.parent_path(), helper.filename().string(), std::move(args), std::move(label), own_stop);
  }

  static std::optional<SidecarHealth> entry(const SidecarChild& child) {
    auto entries = sidecar_health_registry().lock();
    auto it = (*entries)->find(child.key());
    if (it == (*entries)->end()) return std::nullopt;
    return it->second;
  }

  static SidecarStatusLists lists() { return sidecar_status_lists(**sidecar_health_registry().lock()); }
};

// The last message and the end of a sidecar, as the runtime status lists
// them, for the ways a sidecar ends by itself.
TEST_F(Sidecar, EndsAreRecordedWithTheLastMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string failure;
  } cases[] = {
      {"two stderr lines then code 1", {"err-line", "first", "err-line", "second", "exit", "1"}, "capture: second"},
      {"silent, killed by signal 9", {"raise", "9"}, "capture: exited (code None, signal Some(9))"},
      // The last line said what happened to a file before: the signal is why it ended.
      {"a stderr line, then killed by signal 9",
       {"err-line", "Skipped system-000004.wav: longer than 120 s", "raise", "9"},
       "capture: exited (code None, signal Some(9))"},
      {"stdout only, code 0",
       {"out-line", "hello", "out-line", "world"},
       "capture: exited (code Some(0), signal None)"},
      {"a blank stderr line clears the message",
       {"err-line", "boom", "err-line", "   ", "exit", "2"},
       "capture: exited (code Some(2), signal None)"},
      {"stderr line trimmed, invalid bytes replaced",
       {"err-line", "  bad \xff byte \t", "exit", "3"},
       "capture: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_registry();
    auto child = start(c.args, "capture");
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait_ended(60s));
    auto l = lists();
    EXPECT_TRUE(l.components.empty());
    ASSERT_EQ(l.failures.size(), 1u);
    EXPECT_EQ(l.failures[0], c.failure);
  }
}

TEST_F(Sidecar, OutputIsEchoedWithTheProgramName) {
  ::testing::internal::CaptureStderr();
  auto child = start({"out-line", "  to stdout ", "err-line", "  to stderr ", "env", "TOVRIN_OWNER_PID", "exit", "1"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait_ended(60s));
  std::string echoed = ::testing::internal::GetCapturedStderr();
  // Standard output keeps its spaces, standard error is trimmed; streams may
  // interleave, so each line is looked up on its own.
  for (std::string line :
       {"[proc_helper]   to stdout \n", "[proc_helper] to stderr\n",
        "[proc_helper] exited (code Some(1), signal None)\n"})
    EXPECT_NE(echoed.find(line), std::string::npos) << line << " in " << echoed;
  EXPECT_NE(echoed.find("[proc_helper] " + std::to_string(getpid()) + "\n"), std::string::npos);
  // Without a label nothing is listed.
  EXPECT_TRUE((*sidecar_health_registry().lock())->empty());
}

TEST_F(Sidecar, RunningEntriesAreComponentsAndEachStartHasItsOwn) {
  auto a = start({"sleep", "20000"}, "transcription");
  auto b = start({"sleep", "20000"}, "transcription");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key(), b->key());
  EXPECT_NE(a->pid(), b->pid());
  auto l = lists();
  EXPECT_EQ(l.components, (std::vector<std::string>{"transcription", "transcription"}));
  EXPECT_TRUE(l.failures.empty());

  std::vector<SidecarChild> children = {*a, *b};
  kill_runtime_sidecars(children);
  EXPECT_TRUE(children.empty());
  EXPECT_TRUE(a->wait_ended(60s));
  EXPECT_TRUE(b->wait_ended(60s));
  EXPECT_EQ(entry(*a)->message, "exited (code None, signal Some(15))");
}

// Stopping signals the whole group and does not wait; what ignores SIGTERM is
// killed two seconds later, grandchildren included.
TEST_F(Sidecar, StopKillsTheWholeGroupWithoutWaiting) {
  std::string pid_file = ::testing::TempDir() + "sidecar-grandchild.pid";
  fs::remove(pid_file);
  auto stubborn = start(
      {"ignore-term", "grandchild-to", pid_file, "out-line", "ready", "sleep", "20000"},
      "FFmpeg source-separated capture"
  );
  auto polite = start({"sleep", "20000"}, "transcription");
  ASSERT_TRUE(stubborn && polite);
  const pid_t grandchild = testing::wait_for_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);

  std::vector<SidecarChild> children = {*polite, *stubborn};
  const auto start_time = std::chrono::steady_clock::now();
  kill_runtime_sidecars(children);
  // Back without waiting out the grace: the stubborn group still runs (its
  // SIGKILL is two seconds away).
  EXPECT_FALSE(testing::process_gone(grandchild));

  // The polite one ends on SIGTERM; the stubborn group is killed and the
  // leader reaped when the grace is over, so its group id stays ours until then.
  EXPECT_TRUE(testing::becomes_gone(static_cast<pid_t>(polite->pid())));
  EXPECT_TRUE(polite->wait_ended(60s));
  EXPECT_TRUE(stubborn->wait_ended(60s));
  // The grace is a promised minimum, which no load can shorten.
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, 1900ms);
  EXPECT_TRUE(testing::becomes_gone(grandchild));
  EXPECT_EQ(entry(*stubborn)->message, "exited (code None, signal Some(9))");
  EXPECT_EQ(entry(*polite)->message, "exited (code None, signal Some(15))");
  stubborn->kill();  // a stop after the end does nothing
}

// A sidecar that stops its own children is asked alone: its group is
// signalled only once it has ended or its own stop time is over. Here it
// ignores the request, so its child lives out that time.
TEST_F(Sidecar, AnOwnStopIsAskedAloneAndItsGroupOnlyAfterIt) {
  std::string pid_file = ::testing::TempDir() + "sidecar-own-stop.pid";
  fs::remove(pid_file);
  constexpr auto kOwnStop = 1500ms;
  auto adapter = start(
      {"grandchild-to", pid_file, "ignore-term", "out-line", "ready", "sleep", "20000"},
      "FFmpeg source-separated capture", kOwnStop
  );
  auto polite = start({"sleep", "20000"}, "transcription");
  ASSERT_TRUE(adapter && polite);
  const pid_t recorder = testing::wait_for_pid_file(pid_file);
  ASSERT_GT(recorder, 0);

  std::vector<SidecarChild> children = {*polite, *adapter};
  const auto start_time = std::chrono::steady_clock::now();
  kill_runtime_sidecars(children);
  // Its own stop time, then the group's SIGTERM (which it ignores too) and
  // SIGKILL; the time is a promised minimum, which no load can shorten.
  EXPECT_TRUE(testing::becomes_gone(recorder));
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, kOwnStop);
  EXPECT_TRUE(adapter->wait_exited(60s));
  EXPECT_TRUE(adapter->wait_ended(60s));
  EXPECT_TRUE(polite->wait_ended(60s));
  EXPECT_EQ(entry(*adapter)->message, "exited (code None, signal Some(9))");
  EXPECT_EQ(entry(*polite)->message, "exited (code None, signal Some(15))");
}

// A sidecar that ends by itself takes its leftovers with it.
TEST_F(Sidecar, OwnEndKillsWhatItLeftBehind) {
  auto child = start({"grandchild", "exit", "0"}, "reasoner");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_ended(60s));
  EXPECT_EQ(lists().failures, (std::vector<std::string>{"reasoner: exited (code Some(0), signal None)"}));
}

// After the registry is cleared (a runtime stop), late ends change nothing,
// and an old child's end never marks a newer entry.
TEST_F(Sidecar, LateEndsAfterAClearChangeNothing) {
  auto old_child = start({"sleep", "300"}, "codex reasoner");
  ASSERT_TRUE(old_child);
  clear_registry();
  auto new_child = start({"sleep", "20000"}, "codex reasoner");
  ASSERT_TRUE(new_child);
  ASSERT_TRUE(old_child->wait_ended(60s));
  EXPECT_EQ(lists().components, std::vector<std::string>{"codex reasoner"});
  EXPECT_EQ(entry(*new_child)->message, "");

  std::vector<SidecarChild> children = {*new_child};
  clear_registry();
  kill_runtime_sidecars(children);
  ASSERT_TRUE(new_child->wait_ended(60s));
  EXPECT_TRUE((*sidecar_health_registry().lock())->empty());
}

TEST_F(Sidecar, StartFailuresRegisterNothing) {
  fs::path dir = fs::path(testing::proc_helper()).parent_path();
  for (std::string name : {"tovrin-missing", "../proc/proc_helper", ""}) {
    auto r = spawn_sidecar(dir, name, {}, "transcription");
    EXPECT_FALSE(r) << name;
  }
  EXPECT_EQ(
      spawn_sidecar(dir, "tovrin-missing", {}).error(),
      "Sidecar tovrin-missing is not installed at " + (dir / "tovrin-missing").string()
  );
  EXPECT_TRUE((*sidecar_health_registry().lock())->empty());
}

}  // namespace
}  // namespace tovrin::runtime

namespace tovrin::runtime {
namespace {

// A broken registry cannot take the entry of a started sidecar: the desktop
// stops rather than run a component it cannot report.
TEST(SidecarDeathTest, BrokenHealthLockIsAFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path helper = testing::proc_helper();
  EXPECT_DEATH(
      {
        sidecar_health_registry().mark_broken();
        (void)spawn_sidecar(helper.parent_path(), helper.filename().string(), {"exit", "0"}, "transcription");
      },
      "sidecar health lock"
  );
}

}  // namespace
}  // namespace tovrin::runtime
