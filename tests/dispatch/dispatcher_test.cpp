#include "desktop/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "dispatch/answers.h"
#include "desktop/system_commands.h"
#include "harness/headless_platform.h"
#include "records/writers.h"

namespace tovrin::desktop {
namespace {

using namespace std::chrono_literals;

// A small table exercising each path of the engine. `gate` holds back the
// body of "gated_async" until the test releases it.
std::vector<CommandRow> engine_rows(std::atomic<int>& body_runs, std::shared_future<void> gate) {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("echo_name", [&body_runs](const CallArgs& args, Services&) -> Result<Body> {
    auto name = TRY(args.get<std::string>("name"));
    auto count = TRY(args.get<std::uint16_t>("count"));
    return Body([&body_runs, name, count]() -> Result<std::string> {
      ++body_runs;
      return "\"" + name + ":" + std::to_string(count) + "\"";
    });
  }));
  rows.push_back(sync_row("no_args", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { return std::string("null"); });
  }));
  rows.push_back(sync_row("body_fails", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { return fail("Nothing to do"); });
  }));
  rows.push_back(async_row("slow_async", "Slow work", [](const CallArgs& args, Services&) -> Result<Body> {
    auto ms = TRY(args.get<std::uint32_t>("ms"));
    return Body([ms]() -> Result<std::string> {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return std::to_string(ms);
    });
  }));
  rows.push_back(async_row("gated_async", "Gated work", [gate](const CallArgs&, Services&) -> Result<Body> {
    return Body([gate]() -> Result<std::string> {
      if (gate.wait_for(120s) != std::future_status::ready) return fail("never released");
      return std::string("\"released\"");
    });
  }));
  rows.push_back(async_row("panics", "Runtime start", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { throw std::runtime_error("bad \"state\"\n\\x"); });
  }));
  rows.push_back(async_row("throws_other", "Secure-store", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { throw 42; });
  }));
  return rows;
}

class DispatcherEngine : public ::testing::Test {
 protected:
  ~DispatcherEngine() override { release(); }
  void release() {
    if (!released_.exchange(true)) gate_.set_value();
  }

  std::atomic<int> body_runs{0};
  std::atomic<bool> released_{false};
  std::promise<void> gate_;
  testing::HeadlessPlatform platform;
  Services services{platform};
  Dispatcher dispatcher{engine_rows(body_runs, gate_.get_future().share()), services};
};

TEST_F(DispatcherEngine, NamesMatchByteForByte) {
  for (const std::string& name :
       {std::string("Echo_name"), std::string("echo_name "), std::string(" echo_name"), std::string(),
        std::string("echo_nam"), std::string("echo_name\0x", 11)}) {
    EXPECT_EQ(call(dispatcher, name, "{}"), Delivered({false, "Command " + name + " not found"})) << name;
  }
  EXPECT_TRUE(call(dispatcher, "no_args", "{\"anything\":[1,2]}"));
}

TEST_F(DispatcherEngine, ArgumentFailuresNameTheFirstBadKeyAndStopTheBody) {
  struct Case {
    std::string args;
    bool bytes;
    Delivered expected;
  } cases[] = {
      {R"({"name":"a","count":3})", false, {true, R"("a:3")"}},
      {R"({"count":3,"name":"a","extra":null})", false, {true, R"("a:3")"}},
      {"{}",
       false,
       {false, "invalid args `name` for command `echo_name`: command echo_name missing required key name"}},
      {"[\"a\",3]",
       false,
       {false, "invalid args `name` for command `echo_name`: command echo_name missing required key name"}},
      {"null",
       false,
       {false, "invalid args `name` for command `echo_name`: command echo_name missing required key name"}},
      {R"({"name":null})",
       false,
       {false, "invalid args `name` for command `echo_name`: invalid type: null, expected a string"}},
      {R"({"name":"a"})",
       false,
       {false, "invalid args `count` for command `echo_name`: command echo_name missing required key count"}},
      {R"({"name":"a","count":70000})",
       false,
       {false, "invalid args `count` for command `echo_name`: invalid value: integer `70000`, expected u16"}},
      {R"({"name":"a","count":-1})",
       false,
       {false, "invalid args `count` for command `echo_name`: invalid value: integer `-1`, expected u16"}},
      {R"({"name":"a","count":7.0})",
       false,
       {false, "invalid args `count` for command `echo_name`: invalid type: floating point `7.0`, expected u16"}},
      {R"({"name":"a","count":3})",
       true,
       {false,
        "invalid args `name` for command `echo_name`: command echo_name expected a value for key name but the IPC call "
        "used a bytes payload"}},
  };
  for (const auto& c : cases) {
    const int before = body_runs;
    auto answer = call(dispatcher, "echo_name", c.args, c.bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected) << c.args;
    EXPECT_EQ(body_runs - before, c.expected.ok ? 1 : 0) << c.args;
  }
  EXPECT_EQ(call(dispatcher, "body_fails", "{}"), Delivered({false, "Nothing to do"}));
}

TEST_F(DispatcherEngine, AsynchronousAnswersArriveInCompletionOrderExactlyOnce) {
  AnswerLog log;
  std::vector<CommandInvocation> calls;
  calls.push_back({"gated_async", "{}", log.channel("slow")});
  calls.push_back({"slow_async", R"({"ms":10})", log.channel("fast")});
  calls.push_back({"slow_async", R"({"ms":"x"})", log.channel("bad")});
  for (auto& c : calls) dispatcher.dispatch(c);
  // The first call is still held back: the later ones answer without it.
  auto entries = log.wait_for(2);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_NE(e.tag, "slow");
  release();
  entries = log.wait_for(3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].tag, "slow");
  EXPECT_EQ(entries[2].delivered, Delivered({true, "\"released\""}));
  for (const auto& e : entries) EXPECT_EQ(e.times, 1) << e.tag;
  for (const auto& e : entries) {
    if (e.tag == "bad") {
      EXPECT_EQ(
          e.delivered.text, "invalid args `ms` for command `slow_async`: invalid type: string \"x\", expected u32"
      );
    }
  }
}

TEST_F(DispatcherEngine, AWorkerThatFailsAnswersWithItsLabel) {
  auto answer = call(dispatcher, "panics", "{}");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_TRUE(answer->text.starts_with("Runtime start worker stopped unexpectedly: task ")) << answer->text;
  EXPECT_TRUE(answer->text.ends_with(" panicked with message \"bad \\\"state\\\"\\n\\\\x\"")) << answer->text;

  answer = call(dispatcher, "throws_other", "{}");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->text.starts_with("Secure-store worker stopped unexpectedly: task ")) << answer->text;
  EXPECT_TRUE(answer->text.ends_with(" panicked")) << answer->text;
  // The dispatcher is ready for the next call.
  EXPECT_EQ(call(dispatcher, "slow_async", R"({"ms":1})"), Delivered({true, "1"}));
}

// Where and in which order the bodies of the lane's rows ran, and the one
// dialog a deferred row can hold open.
class LaneRecord {
 public:
  void ran(const std::string& tag) {
    std::lock_guard lock(mutex_);
    runs_.emplace_back(tag, std::this_thread::get_id());
  }
  std::vector<std::pair<std::string, std::thread::id>> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  void open_dialog(std::function<void(Result<std::string>)> done) {
    std::lock_guard lock(mutex_);
    dialog_ = std::move(done);
  }
  bool dialog_open() {
    std::lock_guard lock(mutex_);
    return dialog_ != nullptr;
  }
  void close_dialog(std::string answer) {
    std::function<void(Result<std::string>)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::exchange(dialog_, nullptr);
    }
    done(std::move(answer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> runs_;
  std::function<void(Result<std::string>)> dialog_;
};

// One row of each kind the lane serves, plus rows whose bodies fail. "held"
// waits for `gate`.
std::vector<CommandRow> lane_rows(LaneRecord& record, std::shared_future<void> gate) {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("held", [&record, gate](const CallArgs&, Services&) -> Result<Body> {
    return Body([&record, gate]() -> Result<std::string> {
      record.ran("held");
      if (gate.wait_for(120s) != std::future_status::ready) return fail("never released");
      return std::string("\"held\"");
    });
  }));
  rows.push_back(sync_row("echo", [&record](const CallArgs& args, Services&) -> Result<Body> {
    auto tag = TRY(args.get<std::string>("tag"));
    return Body([&record, tag]() -> Result<std::string> {
      record.ran(tag);
      return "\"" + tag + "\"";
    });
  }));
  rows.push_back(window_row("window", [&record](const CallArgs&, Services&) -> Result<Body> {
    return Body([&record]() -> Result<std::string> {
      record.ran("window");
      return std::string("\"window\"");
    });
  }));
  rows.push_back(deferred_row("dialog", [&record](const CallArgs&, Services&) -> Result<DeferredBody> {
    return DeferredBody([&record](std::function<void(Result<std::string>)> done) {
      record.ran("dialog");
      record.open_dialog(std::move(done));
    });
  }));
  rows.push_back(async_row("quick_async", "Quick work", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { return std::string("\"async\""); });
  }));
  rows.push_back(sync_row("throws", [](const CallArgs&, Services&) -> Result<Body> {
    return Body([]() -> Result<std::string> { throw std::runtime_error("disk \"gone\""); });
  }));
  rows.push_back(window_row("window_throws", [](const CallArgs&, Services&) -> Result<Body> {
    throw std::runtime_error("no display");
  }));
  rows.push_back(deferred_row("dialog_throws", [](const CallArgs&, Services&) -> Result<DeferredBody> {
    return DeferredBody([](std::function<void(Result<std::string>)>) { throw std::runtime_error("no portal"); });
  }));
  rows.push_back(deferred_row("dialog_dropped", [](const CallArgs&, Services&) -> Result<DeferredBody> {
    return DeferredBody([](std::function<void(Result<std::string>)> done) { done = nullptr; });
  }));
  return rows;
}

class SynchronousLane : public ::testing::Test {
 protected:
  ~SynchronousLane() override { release(); }
  void release() {
    if (!released_.exchange(true)) gate_.set_value();
  }
  // Hands the calls to the dispatcher from the main thread, as the window
  // shell does.
  void dispatch_on_main(std::vector<CommandInvocation>& calls) {
    ASSERT_TRUE(main.run([&] {
      for (auto& c : calls) dispatcher->dispatch(c);
    }));
  }
  static std::vector<std::string> tags(const std::vector<AnswerLog::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.tag);
    return out;
  }

  std::atomic<bool> released_{false};
  std::promise<void> gate_;
  LaneRecord record;
  testing::HeadlessPlatform platform;
  Services services{platform};
  MainThreadStandIn main;
  std::unique_ptr<Dispatcher> dispatcher =
      std::make_unique<Dispatcher>(lane_rows(record, gate_.get_future().share()), services, main.poster());
};

// The window keeps running its loop while a synchronous read takes its time.
TEST_F(SynchronousLane, ASlowReadDoesNotHoldTheMainThread) {
  AnswerLog log;
  std::vector<CommandInvocation> calls;
  calls.push_back({"held", "{}", log.channel("held")});
  dispatch_on_main(calls);
  ASSERT_TRUE(wait_until([&] { return !record.runs().empty(); }));
  bool painted = false;
  EXPECT_TRUE(main.run([&] { painted = true; }));  // runs while the read is still blocked
  EXPECT_TRUE(painted);
  EXPECT_TRUE(log.wait_for(0).empty());
  release();
  auto entries = log.wait_for(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].delivered, Delivered({true, "\"held\""}));
  EXPECT_NE(record.runs()[0].second, main.id());
}

// Synchronous calls answer in call order whichever thread their body needs
// and however long it takes; an asynchronous call is not held by them.
TEST_F(SynchronousLane, SynchronousCallsAnswerInCallOrder) {
  AnswerLog log;
  std::vector<CommandInvocation> calls;
  calls.push_back({"held", "{}", log.channel("held")});
  calls.push_back({"window", "{}", log.channel("window")});
  calls.push_back({"echo", R"({"tag":"c"})", log.channel("c")});
  calls.push_back({"dialog", "{}", log.channel("dialog")});
  calls.push_back({"echo", R"({"tag":"e"})", log.channel("e")});
  calls.push_back({"echo", R"({"tag":5})", log.channel("bad")});
  calls.push_back({"quick_async", "{}", log.channel("async")});
  dispatch_on_main(calls);

  auto entries = log.wait_for(1);
  EXPECT_EQ(tags(entries), std::vector<std::string>{"async"});
  release();
  ASSERT_TRUE(wait_until([&] { return record.dialog_open(); }));
  // The calls after an open dialog wait for it.
  EXPECT_EQ(tags(log.wait_for(4)), (std::vector<std::string>{"async", "held", "window", "c"}));
  EXPECT_EQ(log.wait_for(0).size(), 4u);
  record.close_dialog("\"picked\"");
  entries = log.wait_for(7);
  EXPECT_EQ(tags(entries), (std::vector<std::string>{"async", "held", "window", "c", "dialog", "e", "bad"}));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[4].delivered, Delivered({true, "\"picked\""}));
  EXPECT_EQ(
      entries[6].delivered.text, "invalid args `tag` for command `echo`: invalid type: integer `5`, expected a string"
  );
  for (const auto& e : entries) EXPECT_EQ(e.times, 1) << e.tag;

  // The window's rows ran on the main thread, the others off it.
  for (const auto& [tag, thread] : record.runs()) {
    const bool on_main = tag == "window" || tag == "dialog";
    EXPECT_EQ(thread == main.id(), on_main) << tag;
    EXPECT_NE(thread, std::this_thread::get_id()) << tag;
  }
}

TEST_F(SynchronousLane, AFaultIsReportedAndTheNextCallsStillRun) {
  struct Case {
    std::string command;
    std::optional<Delivered> expected;  // none: the call is dropped unanswered
  } cases[] = {
      {"throws",
       Delivered{
           false,
           "command throws stopped unexpectedly: task 0 panicked with message "
           "\"disk \\\"gone\\\"\""}},
      {"window_throws",
       Delivered{
           false,
           "command window_throws stopped unexpectedly: task 0 panicked with "
           "message \"no display\""}},
      {"dialog_throws",
       Delivered{
           false,
           "command dialog_throws stopped unexpectedly: task 0 panicked with "
           "message \"no portal\""}},
      {"dialog_dropped", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    AnswerLog log;
    std::vector<CommandInvocation> calls;
    calls.push_back({c.command, "{}", log.channel("faulty")});
    calls.push_back({"echo", R"({"tag":"next"})", log.channel("next")});
    dispatch_on_main(calls);
    auto entries = log.wait_for(c.expected ? 2 : 1);
    std::vector<std::string> order = {"next"};
    if (c.expected) order.insert(order.begin(), "faulty");
    ASSERT_EQ(tags(entries), order);
    if (c.expected) {
      EXPECT_EQ(entries[0].delivered, *c.expected);
    }
  }
}

// Closing the window while a dialog is open: the dispatcher goes without
// waiting for the dialog, and the dialog answering afterwards harms nothing.
TEST_F(SynchronousLane, GoingAwayWithADialogOpen) {
  AnswerLog log;
  std::vector<CommandInvocation> calls;
  calls.push_back({"dialog", "{}", log.channel("dialog")});
  calls.push_back({"echo", R"({"tag":"after"})", log.channel("after")});
  dispatch_on_main(calls);
  ASSERT_TRUE(wait_until([&] { return record.dialog_open(); }));
  dispatcher.reset();
  record.close_dialog("null");
  EXPECT_EQ(tags(log.wait_for(1)), std::vector<std::string>{"dialog"});
  EXPECT_EQ(log.wait_for(0).size(), 1u);  // the call after it was dropped
}

// Six jobs that each wait until all six have started: a pool that made a
// job wait for another would leave the six waiting out their deadline.
TEST(WorkerPool, NeverMakesAJobWaitForAnother) {
  constexpr int kJobs = 6;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, finished = 0, saw_all = 0;
  {
    ThreadPool pool(200ms);  // ends before what its jobs use
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&](std::uint64_t) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        if (changed.wait_for(lock, 120s, [&] { return started == kJobs; })) ++saw_all;
        ++finished;
        changed.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return finished == kJobs; });  // each job's own wait is bounded
      EXPECT_EQ(saw_all, kJobs);
    }
    // Idle threads go away after the idle timeout.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pool.threads() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threads(), 0u);
  }
}

TEST(PanicCause, EscapesLikeADebugString) {
  const std::string message = "a\"b\\c\td\x01";
  EXPECT_EQ(panic_cause(7, &message), "task 7 panicked with message \"a\\\"b\\\\c\\td\\u{1}\"");
  EXPECT_EQ(panic_cause(3, nullptr), "task 3 panicked");
}

}  // namespace
}  // namespace tovrin::desktop

namespace tovrin::desktop {
namespace {

TEST(AnswerStep, ValuesAreWrittenWholeAndFailuresPassUnchanged) {
  using records::Interview;
  using records::WorkspaceNotification;
  using records::WorkspaceRecord;
  EXPECT_EQ(answer(Result<std::vector<WorkspaceRecord>>(std::vector<WorkspaceRecord>{})).value(), "[]");
  EXPECT_EQ(answer(Status()).value(), "null");
  EXPECT_EQ(answer(Result<std::optional<PickedFile>>(std::nullopt)).value(), "null");
  EXPECT_EQ(
      answer(Result<std::vector<WorkspaceRecord>>(fail("unsupported workspace record kind"))).error(),
      "unsupported workspace record kind"
  );
  EXPECT_EQ(answer(Result<Interview>(fail("interview not found"))).error(), "interview not found");
  EXPECT_EQ(answer(Result<std::vector<Interview>>(fail("repository lock failed"))).error(), "repository lock failed");
  EXPECT_EQ(answer(Result<std::vector<WorkspaceNotification>>(fail("x"))).error(), "x");
  EXPECT_EQ(answer(Status(fail("Unsupported system permission"))).error(), "Unsupported system permission");
}

}  // namespace
}  // namespace tovrin::desktop
