// A conversation through the real transcriber, with speech models of the
// bigger shapes, on cores 0 and 1, idle or with two busy loops on the same
// cores (stress-ng --cpu 2: what a video call and a browser do to a laptop).
//
// Both people talk: each question is three segments of 1.2 s (the pauses cut
// it, as the capture helper cuts a spoken question), and the candidate
// answers with six of 1 s, as 48 kHz stereo CAF files, each with its speech
// marker as it starts (as the capture helper writes it the moment speech
// begins) and marked when its audio ends. A scripted model of the shape and storage named (zero weights,
// so a window costs what a real model's costs and always says one phrase)
// transcribes them; the bench polls the real bridge. For each model, load and
// program it prints:
// - end of speech (the question's last segment marked) -> its transcript at
//   the bridge, median, p95 and worst;
// - the questions whose transcript came only after the talk had ended;
// - the last transcript's delay after the talk ended (the backlog left);
// - the transcriber's "behind" and "left untranscribed" notices.
// Programs are run in turn for each model and load, so a figure of one
// program and the next are taken in the same stretch of the machine's load.
//
//   transcriber_conversation_bench QUESTIONS MODELS LOADS PROGRAM...
//     MODELS  comma-separated shape-storage: base-f16,base-q5_1,small-f16,small-q5_1
//     LOADS   idle, busy or idle,busy
//     PROGRAM a tovrin-transcriber, or nice=N:PATH to run it at that niceness
//   TOVRIN_BENCH_CORES names the two cores (default 0,1).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/bridge_fixture.h"
#include "harness/child.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/runner/runner.h"
#include "bench/transcript_figures.h"
#include "transcriber/segment_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using bench::seconds_between;

constexpr const char* kQuestion = "What is tensor parallelism?";
constexpr int kQuestionSegments = 3;
constexpr double kQuestionSegmentSeconds = 1.2;
constexpr int kAnswerSegments = 6;
constexpr double kAnswerSegmentSeconds = 1.0;
constexpr double kTurnGapSeconds = 1.0;  // between the question and the answer, and after the answer
constexpr auto kDrainLimit = 120s;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "conversation_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

struct Program {
  std::string label;
  fs::path path;
  int nice = 0;
};

// Every segment name the bridge's transcripts cover, with when the bench
// first saw it; and the runner's notices.
class Watcher {
 public:
  explicit Watcher(const std::string& url) : client_(*sidecar::EventClient::create(url)), thread_([this] { run(); }) {}
  ~Watcher() {
    stop_ = true;
    thread_.join();
  }

  std::optional<Clock::time_point> seen(const std::string& name) {
    std::scoped_lock lock(mutex_);
    const auto it = seen_.find(name);
    return it == seen_.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<Clock::time_point> last_transcript() {
    std::scoped_lock lock(mutex_);
    return last_;
  }
  std::vector<std::string> notices() {
    std::scoped_lock lock(mutex_);
    return notices_;
  }
  bool ready() { return ready_; }

 private:
  void run() {
    std::int64_t after = 0;
    while (!stop_) {
      auto batch = client_.events(after);
      if (batch) {
        const auto now = Clock::now();
        std::scoped_lock lock(mutex_);
        for (const sidecar::Event& e : batch->events) {
          after = std::max(after, e.sequence);
          const json::Value& m = e.input.metadata;
          if (e.input.type == sidecar::EventType::runner_status) {
            if (e.input.text.starts_with("Runner ready")) ready_ = true;
            if (m.contains("warning")) notices_.push_back(e.input.text);
            continue;
          }
          if (e.input.type != sidecar::EventType::transcript) continue;
          last_ = now;
          std::vector<std::string> names{m.value("audio", std::string())};
          if (m.contains("joined_audio"))
            for (const json::Value& n : m.at("joined_audio")) names.push_back(n.get<std::string>());
          for (const std::string& name : names) seen_.emplace(name, now);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  sidecar::EventClient client_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> seen_;
  std::optional<Clock::time_point> last_;
  std::vector<std::string> notices_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  std::vector<double> to_transcript;
  int late = 0;      // transcribed only after the talk ended
  int never = 0;     // not within the drain limit
  double drain = 0;  // talk ended -> last transcript
  std::vector<std::string> notices;
};

// The two cores the programs and the load share: 0 and 1 unless
// TOVRIN_BENCH_CORES names others (as bench/live takes it).
std::string bench_cores() {
  const char* cores = std::getenv("TOVRIN_BENCH_CORES");
  return cores != nullptr && *cores != '\0' ? cores : "0,1";
}

Figures run(const Program& program, const std::string& model, const fs::path& models, bool busy, int questions) {
  tovrin::testing::TempDir work("tovrin-conversation");
  const fs::path segments = work / "segments";
  fs::create_directories(segments);
  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  std::vector<std::string> args{"-c", bench_cores()};
  if (program.nice != 0) args.insert(args.end(), {"nice", "-n", std::to_string(program.nice)});
  args.insert(args.end(), {program.path.string(), "--segments", segments.string(), "--bridge", url, "--model", model});
  testing::Child transcriber(
      "/usr/bin/taskset", args, {{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", models}}, work.path()
  );
  Watcher watcher(url);
  for (const auto deadline = Clock::now() + 300s; !watcher.ready(); std::this_thread::sleep_for(20ms))
    if (Clock::now() > deadline || transcriber.wait_for(0ms))
      die("the transcriber never got ready: " + transcriber.err());
  std::unique_ptr<testing::Child> load;
  if (busy)
    load = std::make_unique<testing::Child>(
        "/usr/bin/taskset", std::vector<std::string>{"-c", bench_cores(), "stress-ng", "--cpu", "2", "--quiet"},
        testing::Environment{}, work.path()
    );

  // The talk on a fixed timetable: each segment's speech marker is written
  // as it starts (the capture helper's, the moment speech begins), the
  // segment itself and its marker when its audio ends.
  std::vector<std::pair<std::string, Clock::time_point>> questions_end;
  auto at = Clock::now() + 1s;
  int interviewer = 0, candidate = 0;
  auto segment = [&](const char* role, int& number, double seconds) {
    std::this_thread::sleep_until(at);
    char name[64];
    std::snprintf(name, sizeof name, "%s-%06d.caf", role, ++number);
    transcriber_testing::write_bytes(
        segments / (std::string(name) + std::string(sidecar::runner::kSpeechMarkerSuffix)), ""
    );
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(at);
    transcriber_testing::write_caf(segments / name, seconds);
    transcriber_testing::write_marker(segments / name);
    return std::string(name);
  };
  for (int q = 0; q < questions; ++q) {
    std::string last;
    for (int s = 0; s < kQuestionSegments; ++s) last = segment("interviewer", interviewer, kQuestionSegmentSeconds);
    questions_end.emplace_back(last, Clock::now());
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTurnGapSeconds));
    for (int s = 0; s < kAnswerSegments; ++s) segment("candidate", candidate, kAnswerSegmentSeconds);
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTurnGapSeconds));
  }
  const auto talk_ended = Clock::now();
  const std::string last_candidate =
      "candidate-" + std::string(6 - std::to_string(candidate).size(), '0') + std::to_string(candidate) + ".caf";
  // Until every question and the last answer are in (or the candidate's
  // last was left unheard), within a limit.
  for (const auto deadline = talk_ended + kDrainLimit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    const bool questions_in =
        std::ranges::all_of(questions_end, [&](const auto& q) { return watcher.seen(q.first).has_value(); });
    if (questions_in && watcher.seen(last_candidate).has_value()) break;
  }
  load.reset();
  Figures figures;
  for (const auto& [name, ended] : questions_end) {
    const auto seen = watcher.seen(name);
    if (!seen) {
      ++figures.never;
      continue;
    }
    figures.to_transcript.push_back(seconds_between(ended, *seen));
    if (*seen > talk_ended) ++figures.late;
  }
  if (const auto last = watcher.last_transcript()) figures.drain = std::max(0.0, seconds_between(talk_ended, *last));
  figures.notices = watcher.notices();
  transcriber.kill_now();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: transcriber_conversation_bench QUESTIONS MODELS LOADS PROGRAM...");
  const int questions = std::atoi(argv[1]);
  const std::vector<std::string> models = split(argv[2]);
  const std::vector<std::string> loads = split(argv[3]);
  std::vector<Program> programs;
  for (int i = 4; i < argc; ++i) {
    std::string spec = argv[i];
    Program p;
    if (spec.starts_with("nice=")) {
      const auto colon = spec.find(':');
      p.nice = std::atoi(spec.substr(5, colon - 5).c_str());
      spec = spec.substr(colon + 1);
    }
    p.path = fs::absolute(spec);
    p.label = argv[i];
    programs.push_back(p);
  }
  if (questions <= 0 || models.empty() || loads.empty()) die("nothing to run");

  tovrin::testing::TempDir work("tovrin-conversation-bench");
  const fs::path folder = work / "models";
  for (const std::string& model : models) {
    const auto dash = model.find('-');
    if (dash == std::string::npos) die("a model is shape-storage: " + model);
    const std::string storage = model.substr(dash + 1);
    const int ftype = storage == "f16" ? 1 : storage == "q5_1" ? 9 : storage == "f32" ? 0 : -1;
    if (ftype < 0) die("unknown storage " + storage);
    if (auto made =
            bench::write_transcriber_model(folder, "ggml-" + model + ".bin", kQuestion, model.substr(0, dash), ftype);
        !made)
      die(made.error());
  }
  std::printf(
      "%d questions (3 segments of 1.2 s, then an answer of 6 segments of 1 s), programs on cores %s\n", questions,
      bench_cores().c_str()
  );
  for (const std::string& model : models) {
    for (const std::string& load : loads) {
      for (const Program& program : programs) {
        double before[3] = {0, 0, 0};
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
          if (std::fscanf(f, "%lf %lf %lf", &before[0], &before[1], &before[2]) != 3) before[0] = -1;
          std::fclose(f);
        }
        const Figures f = run(program, model, folder, load == "busy", questions);
        std::printf(
            "%-11s %-5s %-60s end of speech -> question transcript: median %5.2f s  p95 %5.2f s  worst %5.2f s  "
            "(%zu of %d); after the talk: %d late, %d never, last transcript +%.1f s; machine load %.1f\n",
            model.c_str(), load.c_str(), program.label.c_str(), percentile(f.to_transcript, 0.5),
            percentile(f.to_transcript, 0.95), percentile(f.to_transcript, 1.0), f.to_transcript.size(), questions,
            f.late, f.never, f.drain, before[0]
        );
        std::set<std::string> kinds;
        for (const std::string& n : f.notices) kinds.insert(n.substr(0, n.find(':')));
        for (const std::string& k : kinds) std::printf("    notice: %s\n", k.c_str());
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
