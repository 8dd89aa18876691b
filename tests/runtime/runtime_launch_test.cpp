#include "runtime/runtime_launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "harness/scoped_env.h"
#include "runtime/speech_models.h"
#include "runtime_fixture.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::StandInRun;

RuntimeConfig config_of(std::string capture, std::string reasoner, bool browser = false) {
  RuntimeConfig c;
  c.capture = std::move(capture);
  c.reasoner = std::move(reasoner);
  c.whisper_model = "base.en";
  c.browser_control = browser;
  c.cdp_url = "http://127.0.0.1:9222";
  return c;
}

class RuntimeLaunch : public testing_support::RuntimeFolders {
 protected:
  Result<RuntimeStatus> start(const RuntimeConfig& c) { return start_device_runtime(host_, processes_, c); }

  // The held set's children, as recorded by the stand-ins, in start order.
  std::vector<StandInRun> started_runs() {
    std::vector<std::uint32_t> pids;
    {
      auto held = processes_.lock();
      for (const SidecarChild& child : (*held)->children) pids.push_back(child.pid());
    }
    std::vector<StandInRun> runs;
    for (auto pid : pids) {
      auto run = run_of(pid);
      EXPECT_TRUE(run) << "no record of " << pid;
      if (run) runs.push_back(*run);
    }
    return runs;
  }

  std::vector<std::string> names() { return (*processes_.lock())->names; }
};

TEST_F(RuntimeLaunch, EverythingOffStartsNothing) {
  auto status = start(config_of("none", "none"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->running);
  EXPECT_TRUE(status->components.empty());
  EXPECT_TRUE(status->failures.empty());
  EXPECT_EQ(run_count(), 0u);
  EXPECT_EQ(
      json::to_text(*status), R"({"running":false,"components":[],"failures":[],"sessionId":null,"interviewId":null})"
  );
}

TEST_F(RuntimeLaunch, CommandLinesAndStartOrder) {
  const std::string owner = std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string microphone, system;
    std::vector<std::string> capture_tail;
  } cases[] = {
      {"default devices", "", "", {}},
      {"devices set", "hw:1", "monitor of call", {"--microphone-device", "hw:1", "--system-device", "monitor of call"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig config = config_of("ffmpeg", "openai", true);
    config.model = "gpt-x";
    config.base_url = "https://api.example/v1";
    config.microphone_device = c.microphone;
    config.system_device = c.system;
    auto status = start(config);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->session_id, "default");
    EXPECT_EQ(status->components.size(), 4u);
    EXPECT_TRUE(status->failures.empty());
    EXPECT_EQ(
        names(),
        (std::vector<std::string>{
            "transcription", "FFmpeg source-separated capture", "openai reasoner", "permission-gated browser control"})
    );
    // One segments folder per start, named after the session and the time.
    std::vector<fs::path> segments;
    for (const auto& e : fs::directory_iterator(data() / "segments")) segments.push_back(e.path());
    ASSERT_FALSE(segments.empty());
    const std::string folder = segments.back().filename().string();
    auto runs = started_runs();
    ASSERT_EQ(runs.size(), 4u);
    const fs::path segments_dir = fs::path(runs[0].args.at(1));
    EXPECT_EQ(segments_dir.parent_path(), data() / "segments");
    EXPECT_TRUE(segments_dir.filename().string().starts_with("default-"));
    EXPECT_GT(std::stoll(segments_dir.filename().string().substr(8)), 1'600'000'000'000LL);
    EXPECT_EQ((fs::status(segments_dir).permissions() & fs::perms::all), fs::perms::owner_all);

    std::vector<std::string> capture = {"capture-ffmpeg", "--segments", segments_dir.string()};
    capture.insert(capture.end(), c.capture_tail.begin(), c.capture_tail.end());
    const std::vector<StandInRun> expected = {
        {"tovrin-transcriber",
         owner,
         {"--segments", segments_dir.string(), "--bridge", "http://127.0.0.1:18765", "--session", "default", "--model",
          "base.en"}},
        {"tovrin-worker", owner, capture},
        {"tovrin-worker",
         owner,
         {"reasoner", "--bridge", "http://127.0.0.1:18765", "--session", "default", "--connector", "openai",
          "--mixed-input-fallback", "--model", "gpt-x", "--base-url", "https://api.example/v1"}},
        {"tovrin-control",
         owner,
         {"--bridge", "http://127.0.0.1:18765", "--cdp", "http://127.0.0.1:9222", "--screenshots",
          (data() / "screenshots").string()}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(runs[i].program, expected[i].program);
      EXPECT_EQ(runs[i].owner, expected[i].owner);
      EXPECT_EQ(runs[i].args, expected[i].args);
    }
  }
  // The second start stopped the first set: only four stand-ins remain.
  EXPECT_EQ(names().size(), 4u);
  auto stopped = stop_device_runtime(processes_);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(
      json::to_text(*stopped), R"({"running":false,"components":[],"failures":[],"sessionId":null,"interviewId":null})"
  );
  EXPECT_TRUE(lists().components.empty() && lists().failures.empty());
}

TEST_F(RuntimeLaunch, AFailedStepLeavesNoRuntime) {
  // A ready helper has all the time it needs to obey its stop file.
  host_.capture_timing.stop_attempts = 600;
  struct Case {
    const char* name;
    RuntimeConfig config;
    std::string missing;
    std::string helper_mode;
    std::string message;
  } cases[] = {
      {"transcriber missing", config_of("ffmpeg", "codex"), "tovrin-transcriber", "",
       "Sidecar tovrin-transcriber is not installed at " + (sidecars() / "tovrin-transcriber").string()},
      {"worker missing after the transcriber", config_of("ffmpeg", "codex"), "tovrin-worker", "",
       "Sidecar tovrin-worker is not installed at " + (sidecars() / "tovrin-worker").string()},
      {"helper missing", config_of("macos", "none"), "tovrin-capture", "",
       "Signed Tovrin Capture helper is missing: " + (sidecars() / "tovrin-capture").string()},
      {"helper error", config_of("macos", "none"), "", "error-first", "Tovrin Capture: denied"},
      {"reasoner missing once the helper is ready", config_of("macos", "claude"), "tovrin-worker", "ready",
       "Sidecar tovrin-worker is not installed at " + (sidecars() / "tovrin-worker").string()},
      {"control missing last", config_of("none", "codex", true), "tovrin-control", "",
       "Sidecar tovrin-control is not installed at " + (sidecars() / "tovrin-control").string()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A running set from before is stopped by every start.
    ASSERT_TRUE(start(config_of("none", "codex")));
    ASSERT_EQ(names().size(), 1u);
    if (!c.missing.empty()) uninstall(c.missing);
    if (!c.helper_mode.empty()) mode("tovrin-capture", c.helper_mode);
    fs::remove(control() / "got-term");
    auto status = start(c.config);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.message);
    {
      auto held = processes_.lock();
      EXPECT_TRUE((*held)->children.empty());
      EXPECT_TRUE((*held)->names.empty());
      EXPECT_FALSE((*held)->capture);
    }
    EXPECT_TRUE(lists().components.empty() && lists().failures.empty());
    // Whatever was started is gone; a ready helper left by its stop file.
    EXPECT_TRUE(eventually([] { return testing::children_of_self().empty(); }));
    if (c.helper_mode == "ready") {
      EXPECT_FALSE(fs::exists(control() / "got-term"));
    }
    if (!c.missing.empty()) install(c.missing);
  }
}

TEST_F(RuntimeLaunch, ASidecarEndingAtOnceIsAFailureOfTheStart) {
  // The answer waits for every child to have ended, however long that takes.
  host_.settle = 600s;
  mode("tovrin-worker", "exit");
  auto status = start(config_of("none", "codex"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->running) << "every entry failed while children are still recorded";
  EXPECT_TRUE(status->components.empty());
  EXPECT_EQ(status->failures, std::vector<std::string>{"codex reasoner: gave up"});

  // With another component still running the runtime counts as running.
  mode("tovrin-transcriber", "stay");
  host_.settle = 850ms;
  auto mixed = start(config_of("ffmpeg", "none"));
  ASSERT_TRUE(mixed) << mixed.error();
  ASSERT_TRUE(eventually([&] { return lists().failures.size() == 1; }));
  auto status2 = device_runtime_status(processes_);
  ASSERT_TRUE(status2);
  EXPECT_TRUE(status2->running);
  EXPECT_EQ(status2->components, std::vector<std::string>{"transcription"});
  EXPECT_EQ(status2->failures, std::vector<std::string>{"FFmpeg source-separated capture: gave up"});
}

TEST_F(RuntimeLaunch, StatusSentDuringAStartIsAnsweredAfterIt) {
  mode("tovrin-capture", "ready-on-go");
  host_.capture_timing.stop_attempts = 600;
  auto starting = std::async(std::launch::async, [&] { return start(config_of("macos", "none")); });
  ASSERT_TRUE(eventually([&] { return fs::exists(control() / "capture.pid"); }));
  auto asked = std::async(std::launch::async, [&] { return device_runtime_status(processes_); });
  std::ofstream(control() / "go") << "go";
  auto started = starting.get();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->components.size(), 2u);
  auto status = asked.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
  std::vector<std::string> components = status->components;
  std::sort(components.begin(), components.end());
  EXPECT_EQ(components, (std::vector<std::string>{"macOS source-separated capture", "transcription"}));
  ASSERT_TRUE(stop_device_runtime(processes_, host_.capture_timing));
  EXPECT_FALSE(fs::exists(control() / "got-term"));
}

// A session's recordings go only when the user asks: with its stop, or by a
// deletion, which is refused while a session runs.
TEST_F(RuntimeLaunch, RecordingsGoOnlyWhenAskedAndNeverWhileASessionRuns) {
  auto session_folder = [&] {
    auto runs = started_runs();
    return runs.empty() ? fs::path() : fs::path(runs.at(0).args.at(1));
  };
  ASSERT_TRUE(start(config_of("ffmpeg", "none")));
  const fs::path kept = session_folder();
  ASSERT_FALSE(kept.empty());
  std::ofstream(kept / "candidate-000001.wav") << "audio";
  auto refused = delete_recordings_when_stopped(host_, processes_, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Stop the live session before deleting recordings");
  EXPECT_TRUE(fs::exists(kept / "candidate-000001.wav"));
  ASSERT_TRUE(stop_device_runtime(processes_, host_.capture_timing));
  EXPECT_TRUE(fs::exists(kept / "candidate-000001.wav"));  // a plain stop keeps them

  ASSERT_TRUE(start(config_of("ffmpeg", "none")));
  const fs::path dropped = session_folder();
  ASSERT_NE(dropped, kept);
  std::ofstream(dropped / "candidate-000001.wav") << "audio";
  std::ofstream(dropped.string() + ".posted") << "candidate-000001.wav\n";
  ASSERT_TRUE(stop_device_runtime(processes_, host_.capture_timing, true));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_FALSE(fs::exists(dropped.string() + ".posted"));
  EXPECT_TRUE(fs::exists(kept / "candidate-000001.wav"));  // only the stopped session's

  auto deleted = delete_recordings_when_stopped(host_, processes_, std::nullopt);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->sessions, 0u);
  EXPECT_FALSE(fs::exists(kept));
}

// A stop ends the capture first, so its last segments are finished before
// the transcriber is asked to stop and still taken; the reasoner goes last
// and still sees their words.
TEST_F(RuntimeLaunch, AStopEndsTheCaptureBeforeTheTranscriber) {
  struct Case {
    const char* capture;
    std::vector<std::string> order;  // by the stand-in's first argument, or "capture" for the helper
  } cases[] = {
      {"ffmpeg", {"capture-ffmpeg", "--segments", "reasoner"}},
      {"macos", {"capture", "--segments", "reasoner"}},
  };
  mode("tovrin-transcriber", "log-stop");
  mode("tovrin-worker", "log-stop");
  host_.capture_timing.stop_attempts = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    fs::remove(sidecars() / "stops");
    auto status = start(config_of(c.capture, "openai"));
    ASSERT_TRUE(status) << status.error();
    std::map<std::string, std::string> first_argument;
    for (std::uint32_t pid : [&] {
           std::vector<std::uint32_t> pids;
           for (const SidecarChild& child : (*processes_.lock())->children) pids.push_back(child.pid());
           return pids;
         }()) {
      auto run = run_of(pid);
      ASSERT_TRUE(run);
      first_argument[std::to_string(pid)] = run->args.at(0);
    }
    ASSERT_TRUE(stop_device_runtime(processes_, host_.capture_timing));
    std::vector<std::string> order;
    // The last ones are not waited for: their lines come when they come.
    eventually([&] {
      order.clear();
      std::ifstream in(sidecars() / "stops");
      for (std::string line; std::getline(in, line);)
        order.push_back(first_argument.contains(line) ? first_argument[line] : line);
      return order.size() >= c.order.size();
    });
    EXPECT_EQ(order, c.order);
  }
}

std::vector<std::uint32_t> child_pids(RuntimeProcesses& processes) {
  std::vector<std::uint32_t> pids;
  for (const SidecarChild& child : (*processes.lock())->children) pids.push_back(child.pid());
  return pids;
}

// The live room's smaller model: only the transcriber starts again, with that
// model, on the same folder and session, and only once the old one ended (two
// would read one folder); the capture and the reasoner go on, and the
// transcriber stopped on purpose is no failure of the session.
TEST_F(RuntimeLaunch, SwitchingTheSpeechModelRestartsOnlyTheTranscriber) {
  EXPECT_EQ(
      switch_transcriber_model(host_, processes_, "tiny.en").error(), "No live session with transcription is running"
  );
  mode("tovrin-transcriber", "log-stop");
  auto status = start(config_of("ffmpeg", "openai"));
  ASSERT_TRUE(status) << status.error();
  const auto before = started_runs();
  const auto pids = child_pids(processes_);
  ASSERT_EQ(before.size(), 3u);
  const fs::path models = speech_models_folder(data());
  fs::create_directories(models);
  std::ofstream(models / speech_model_file_name("tiny.en")) << "model";

  const struct {
    std::string model, error;
  } refusals[] = {
      {"small.en", "Speech model small.en is not installed"},
      {"../models/ggml-tiny.en", "model must use letters, digits, \".\", \"_\" and \"-\", not starting with \".\""},
      {"", "model must use letters, digits, \".\", \"_\" and \"-\", not starting with \".\""},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.model);
    auto refused = switch_transcriber_model(host_, processes_, refusal.model);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), refusal.error);
    EXPECT_EQ(child_pids(processes_), pids);
  }

  auto switched = switch_transcriber_model(host_, processes_, "tiny.en");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_TRUE(switched->running);
  EXPECT_EQ(switched->session_id, "default");
  auto components = switched->components;
  std::ranges::sort(components);
  EXPECT_EQ(
      components, (std::vector<std::string>{"FFmpeg source-separated capture", "openai reasoner", "transcription"})
  );
  EXPECT_EQ(switched->failures, std::vector<std::string>{});
  const auto after_pids = child_pids(processes_);
  ASSERT_EQ(after_pids.size(), 3u);
  EXPECT_NE(after_pids[0], pids[0]);
  EXPECT_EQ(std::vector(after_pids.begin() + 1, after_pids.end()), std::vector(pids.begin() + 1, pids.end()));
  const auto after = started_runs();
  std::vector<std::string> expected_args = before[0].args;
  expected_args.back() = "tiny.en";
  EXPECT_EQ(after[0].program, "tovrin-transcriber");
  EXPECT_EQ(after[0].args, expected_args);
  // The old transcriber was asked to stop (and ended before the new one was
  // recorded as the session's).
  std::ifstream stops(sidecars() / "stops");
  std::string stopped;
  std::getline(stops, stopped);
  EXPECT_EQ(stopped, std::to_string(pids[0]));
  EXPECT_EQ(speech_model_in_use(processes_).value(), std::optional<std::string>("tiny.en"));
  // The same model again changes nothing.
  ASSERT_TRUE(switch_transcriber_model(host_, processes_, "tiny.en"));
  EXPECT_EQ(child_pids(processes_), after_pids);

  // A stop ends the new one as the session's transcriber, after the capture.
  ASSERT_TRUE(stop_device_runtime(processes_, host_.capture_timing));
  EXPECT_TRUE(lists().components.empty() && lists().failures.empty());
}

// /proc's view of a running stand-in: its environment and its command line,
// each a list of NUL-separated strings.
std::vector<std::string> proc_strings(std::uint32_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::vector<std::string> items;
  for (std::string item; std::getline(in, item, '\0');) items.push_back(item);
  return items;
}

bool has_item(const std::vector<std::string>& items, std::string_view needle) {
  return std::any_of(items.begin(), items.end(), [&](const std::string& item) {
    return item.find(needle) != std::string::npos;
  });
}

// The engine's key goes to the reasoner in its environment alone, never on a
// command line nor to the other sidecars, and a key variable of the user's
// own environment reaches no sidecar; the candidate context is a file only
// its owner can read, in the session's folder.
TEST_F(RuntimeLaunch, ReasonerInputsReachOnlyTheReasonerAndNeverACommandLine) {
  const std::string key = "sk-live-7f3a9c";
  const std::string context = "Interview\nCompany: Acme\nRole: SRE\n\nResume\nLed the payments migration.\n";
  struct Case {
    const char* name;
    std::string reasoner;
    ReasonerInputs inputs;
    bool key_expected;
    bool context_expected;
    std::optional<std::string> users_own_key = std::nullopt;
  } cases[] = {
      {"OpenAI-compatible engine with key, context and a first-words wait",
       "openai",
       {.api_key = key, .candidate_context = context, .interview_id = "iv-1", .first_words_seconds = 90},
       true,
       true},
      {"OpenAI-compatible engine without context", "openai", {.api_key = key}, true, false},
      // The command-line clients sign in themselves: no key is handed over;
      // the first-words wait is a local engine's setting.
      {"Codex client",
       "codex",
       {.api_key = key, .candidate_context = context, .interview_id = "iv-2", .first_words_seconds = 90},
       false,
       true},
      {"OpenAI-compatible engine, the user's own key variable set",
       "openai",
       {.api_key = key, .candidate_context = context, .interview_id = "iv-3"},
       true,
       true,
       "sk-own-1"},
      {"Codex client, the user's own key variable set", "codex", {.api_key = key}, false, false, "sk-own-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    env.set(std::string(kReasonerKeyVariable), c.users_own_key);
    RuntimeConfig config = config_of("ffmpeg", c.reasoner);
    if (c.reasoner == "openai") {
      config.model = "gpt-x";
      config.base_url = "https://api.example/v1";
    }
    auto status = start_device_runtime(host_, processes_, config, c.inputs);
    ASSERT_TRUE(status) << status.error();
    // The interview the start was given is answered while the session runs,
    // so a page that reloads finds its room again.
    const std::optional<std::string> interview =
        c.inputs.interview_id.empty() ? std::nullopt : std::optional<std::string>(c.inputs.interview_id);
    EXPECT_EQ(status->interview_id, interview);
    auto polled = device_runtime_status(processes_);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(polled->interview_id, interview);
    std::vector<std::uint32_t> pids;
    for (const SidecarChild& child : (*processes_.lock())->children) pids.push_back(child.pid());
    ASSERT_EQ(pids.size(), 3u);  // transcriber, capture, reasoner
    auto runs = started_runs();
    ASSERT_EQ(runs.size(), 3u);
    const fs::path segments_dir = runs[0].args.at(1);
    const std::vector<std::string>& reasoner_args = runs[2].args;

    const std::string variable = std::string(kReasonerKeyVariable) + "=" + key;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      SCOPED_TRACE(runs[i].program + " " + runs[i].args.at(0));
      const auto environment = proc_strings(pids[i], "environ");
      const auto command_line = proc_strings(pids[i], "cmdline");
      ASSERT_FALSE(command_line.empty()) << "the stand-in ended early";
      EXPECT_FALSE(has_item(command_line, key));
      const bool is_reasoner = i == 2;
      EXPECT_EQ(
          std::find(environment.begin(), environment.end(), variable) != environment.end(),
          is_reasoner && c.key_expected
      );
      if (!(is_reasoner && c.key_expected)) {
        EXPECT_FALSE(has_item(environment, kReasonerKeyVariable));
      }
      if (c.users_own_key) {
        EXPECT_FALSE(has_item(environment, *c.users_own_key));
      }
    }
    // The desktop's own environment is left as it was.
    const char* own = ::getenv(std::string(kReasonerKeyVariable).c_str());
    EXPECT_EQ(own ? std::optional<std::string>(own) : std::nullopt, c.users_own_key);

    const auto named = std::find(reasoner_args.begin(), reasoner_args.end(), "--api-key-env");
    if (c.key_expected) {
      ASSERT_NE(named, reasoner_args.end());
      EXPECT_EQ(*std::next(named), kReasonerKeyVariable);
    } else {
      EXPECT_EQ(named, reasoner_args.end());
    }

    const auto wait = std::find(reasoner_args.begin(), reasoner_args.end(), "--first-words-limit");
    if (c.reasoner == "openai" && c.inputs.first_words_seconds) {
      ASSERT_NE(wait, reasoner_args.end());
      EXPECT_EQ(*std::next(wait), std::to_string(*c.inputs.first_words_seconds));
    } else {
      EXPECT_EQ(wait, reasoner_args.end());
    }

    const fs::path file = segments_dir / kCandidateContextFile;
    const auto option = std::find(reasoner_args.begin(), reasoner_args.end(), "--candidate-context-file");
    EXPECT_FALSE(has_item(reasoner_args, "Led the payments migration"));
    if (c.context_expected) {
      ASSERT_NE(option, reasoner_args.end());
      EXPECT_EQ(*std::next(option), file.string());
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), context);
    } else {
      EXPECT_EQ(option, reasoner_args.end());
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

}  // namespace
}  // namespace tovrin::runtime

namespace tovrin::runtime {
namespace {

// Every candidate context file below the data folder's sessions.
std::vector<fs::path> context_files_below(const fs::path& data) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(data / "segments", error), end; !error && it != end; it.increment(error))
    if (it->path().filename() == kCandidateContextFile) found.push_back(it->path());
  return found;
}

// The context is plain text beside an encrypted workspace: kept no longer
// than its session, whether the session stops, fails to start, or ended
// with the desktop (the next start finds what it left).
TEST_F(RuntimeLaunch, TheCandidateContextGoesWithItsSession) {
  const ReasonerInputs inputs{.api_key = std::nullopt, .candidate_context = "Resume\nLed the payments migration.\n"};
  fs::create_directories(data() / "segments" / "s-old-1");
  std::ofstream(data() / "segments" / "s-old-1" / kCandidateContextFile) << "left by a desktop that ended";

  ASSERT_TRUE(start_device_runtime(host_, processes_, config_of("none", "codex"), inputs));
  // The stand-in reasoner keeps the file it was given; the old one is gone.
  const auto written = context_files_below(data());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].parent_path().filename(), "s-old-1");
  ASSERT_TRUE(stop_device_runtime(processes_));
  EXPECT_TRUE(context_files_below(data()).empty());

  // Written, then the reasoner cannot start: the failed start removes it.
  uninstall("tovrin-worker");
  auto failed = start_device_runtime(host_, processes_, config_of("none", "codex"), inputs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Sidecar tovrin-worker is not installed at " + (sidecars() / "tovrin-worker").string());
  EXPECT_TRUE(context_files_below(data()).empty());
  install("tovrin-worker");
}

}  // namespace
}  // namespace tovrin::runtime
