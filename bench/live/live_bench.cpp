// A live session as the desktop runs it, timed from the interviewer's last
// word to the suggestion. Spoken questions (espeak-ng, each after several
// seconds of silence) are played into the call sink of a private PulseAudio:
// asked naturally, with pauses of 0.4-1.3 s inside, hesitations ("um") and
// two questions in one breath. The real capture (the capture helper, or the
// FFmpeg adapter), transcriber (a tiny-shaped scripted model that hears a
// question in any audio), bridge and reasoner run on cores 0 and 1; the
// reasoner's engine is a chat endpoint on loopback that answers like a
// hosted model: 0.4 s to its first token, then 25 ms a token for 120 tokens,
// as server-sent events when asked to stream, else whole at the end. For
// each capture path it prints, median and p95:
// - end of speech -> the segment holding it closes (its marker, or the next
//   FFmpeg file);
// - segment closed -> its transcript at the bridge;
// - transcript -> question event;
// - end of speech -> question;
// - end of speech -> first words: the first suggestion event of the answer,
//   partial or final, at the bridge (goal: median <= 1.5 s, p95 <= 2.0 s);
// - end of speech -> whole answer: its final suggestion event (goal: first
//   words + the generation's 3.0 s + 0.3 s);
// - questions whole: one question event per spoken question (goal >= 90 %);
// - each program's CPU over a stretch of silence (goal: a silent stream
//   <= 2 % of a core).
// The end of speech is the moment the question's last sound reached a
// recorder of the call sink's monitor (parec, 10 ms of latency asked).
//
//   live_bench [questions=10] [helper|ffmpeg|both] [programs folder]
//
// The programs folder (default: this build's bin) lets the same bench time
// the programs of another build.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/pulse_server.h"
#include "capture/speech_audio.h"
#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/runner/runner.h"
#include "bench/transcript_figures.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using bench::seconds_between;

// Questions as people ask them: spoken parts and the pauses between them
// (seconds), hesitations and two questions in one breath among them.
struct Spoken {
  std::vector<std::string> parts;
  std::vector<double> pauses;  // after each part but the last
};
const Spoken kQuestions[] = {
    {{"What is tensor parallelism"}, {}},
    {{"How would you size the KV cache", "for a long context model"}, {0.7}},
    {{"Can you", "um", "explain how LoRA reduces the memory needed for fine tuning"}, {0.5, 0.6}},
    {{"Why would you pick vLLM", "over a plain transformers server"}, {1.0}},
    {{"Walk me through how you evaluate", "a retrieval augmented generation system"}, {0.4}},
    {{"How do you keep secrets out of prompts", "and out of logs"}, {0.9}},
    {{"What does Argo CD add on top of Helm", "Would you use both"}, {0.5}},
    {{"Tell me about a time", "an inference service ran out of GPU memory"}, {1.1}},
    {{"How would you roll out a new model version", "um", "without downtime"}, {0.6, 0.8}},
    {{"Which metrics do you watch", "for a model in production"}, {1.3}},
    {{"Have you used QLoRA", "and what did it cost in quality"}, {0.8}},
    {{"Could you describe how OpenShift schedules GPU workloads"}, {}},
    {{"What is the difference", "between a liveness and a readiness probe"}, {1.2}},
    {{"How do you stop a retrieval system", "from citing stale documents"}, {0.4}},
    {{"Explain how continuous batching improves throughput", "Where does it stop helping"}, {0.6}},
    {{"Would you run LiteLLM in front of every model", "and why"}, {1.0}},
    {{"So", "how do you test a prompt change before it ships"}, {0.7}},
    {{"What limits the batch size", "on a single CUDA device"}, {0.9}},
    {{"Did you ever have to debug", "um", "a tokenizer mismatch"}, {0.5, 0.5}},
    {{"How would you observe the cost", "of every request"}, {1.1}},
};
constexpr const char* kHeard = "What is tensor parallelism?";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "live_bench: %s\n", message.c_str());
  std::exit(1);
}

// CPU seconds of a process and its children (FFmpeg runs under the adapter).
double cpu_seconds(pid_t pid) {
  double total = 0;
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return 0;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) total += cpu_seconds(child);
  return total;
}

// A recorder of the call sink's monitor: the last moment it heard sound.
class Recorder {
 public:
  explicit Recorder(const testing::Environment& env)
      : child_(std::vector<std::string>{"/usr/bin/parec", "--device=call.monitor", "--format=s16le", "--rate=16000",
                                        "--channels=1", "--latency-msec=10", "--raw"},
               testing::ChildOptions{.environment = env, .pipe_stdout = true}),
        fd_(child_.take_stdout()),
        thread_([this] { read(); }) {}
  ~Recorder() {
    child_.kill_now();
    thread_.join();
  }

  std::optional<Clock::time_point> last_sound() const {
    const auto ticks = last_sound_.load();
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
  }

 private:
  void read() {
    std::int16_t frame[160];  // 10 ms
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), reinterpret_cast<char*>(frame) + have, sizeof frame - have);
      if (n <= 0) return;
      have += static_cast<std::size_t>(n);
      if (have < sizeof frame) continue;
      have = 0;
      double sum = 0;
      for (const std::int16_t sample : frame) sum += static_cast<double>(sample) * sample;
      if (sum / 160.0 > 32768.0 * 32768.0 * 1e-5) last_sound_.store(Clock::now().time_since_epoch().count());
    }
  }

  testing::Child child_;
  proc::UniqueFd fd_;
  std::atomic<Clock::rep> last_sound_{0};
  std::thread thread_;
};

struct Programs {
  fs::path folder;
  fs::path at(const char* name) const { return folder / name; }
};

// Each program on cores 0 and 1, as on a two-core machine (another pair
// when TOVRIN_BENCH_CORES names one, so two builds can be timed side by side).
std::unique_ptr<testing::Child> on_two_cores(const fs::path& program, std::vector<std::string> args,
                                             const testing::Environment& env, const fs::path& work) {
  const char* cores = std::getenv("TOVRIN_BENCH_CORES");
  args.insert(args.begin(), {"-c", cores && *cores ? cores : "0,1", program.string()});
  return std::make_unique<testing::Child>("/usr/bin/taskset", args, env, work);
}

// An endpoint that answers like a hosted model, and says whether each
// request carried the key.
constexpr int kAnswerTokens = 120;
constexpr auto kFirstToken = 400ms;
constexpr auto kPerToken = 25ms;
constexpr const char* kKey = "sk-live-bench";

testing::ScriptedReply hosted_model_reply(const testing::RecordedRequest& request) {
  std::vector<std::string> words;
  std::string whole;
  for (int i = 0; i < kAnswerTokens; ++i) {
    words.push_back((i ? " w" : "W") + std::to_string(i));
    whole += words.back();
  }
  if (request.body.find("\"stream\":true") == std::string::npos) {
    testing::ScriptedReply reply = testing::chat_completion_reply(whole);
    reply.pause_before_headers = kFirstToken + kPerToken * kAnswerTokens;
    return reply;
  }
  testing::ScriptedReply reply;
  reply.content_type = "text/event-stream";
  reply.pause_before_headers = kFirstToken;
  reply.pieces = testing::chat_stream_events(words);
  reply.pause_between_pieces = kPerToken;
  return reply;
}

struct Figures {
  std::vector<double> closed, transcribed, questioned, to_question, to_first_words, to_suggestion;
  int keyless_requests = 0;
  int spoken = 0;
  int whole = 0;
  int answered = 0;
  std::map<std::string, double> idle_cpu;  // percent of a core
};

// What the bench watches while a question is played and answered.
struct Watch {
  const sidecar::EventClient& client;
  fs::path segments;
  bool helper;
  std::int64_t after = 0;
  std::set<std::string> seen_files;

  struct Seen {
    std::optional<Clock::time_point> closed, transcript, question, first_words, suggestion;
    int questions = 0;
  };

  // New files of the interviewer's stream that say a segment closed: the
  // helper's markers, or the FFmpeg adapter's next file.
  bool segment_closed() {
    bool closed = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(segments, error)) {
      const std::string name = entry.path().filename().string();
      const bool ours = helper ? name.starts_with("interviewer-") && name.ends_with(".ready")
                               : name.starts_with("interviewer-") && name.ends_with(".wav");
      if (ours && seen_files.insert(name).second) closed = true;
    }
    return closed;
  }

  // Polls until `until`, noting the first of each stage after `from`.
  void poll(Clock::time_point until, Clock::time_point from, Seen& seen) {
    while (Clock::now() < until) {
      if (segment_closed() && !seen.closed && Clock::now() >= from) seen.closed = Clock::now();
      auto batch = client.events(after);
      if (!batch) die("bridge poll failed: " + batch.error());
      for (const sidecar::Event& e : batch->events) {
        after = std::max(after, e.sequence);
        const auto now = Clock::now();
        if (e.input.type == sidecar::EventType::transcript && e.input.speaker == sidecar::Speaker::interviewer &&
            !seen.transcript)
          seen.transcript = now;
        if (e.input.type == sidecar::EventType::question) {
          ++seen.questions;
          if (!seen.question) seen.question = now;
        }
        if (e.input.type == sidecar::EventType::suggestion && !seen.first_words) seen.first_words = now;
        if (e.input.type == sidecar::EventType::suggestion && !e.input.metadata.contains("partial") && !seen.suggestion)
          seen.suggestion = now;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

void wait_until(const std::function<bool()>& ready, const std::string& what, std::chrono::seconds limit = 120s) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (ready()) return;
    std::this_thread::sleep_for(20ms);
  }
  die("never happened: " + what);
}

Figures run_path(bool helper, int questions, const Programs& programs, const fs::path& models,
                 const std::vector<fs::path>& spoken) {
  Figures figures;
  tovrin::testing::TempDir work(helper ? "tovrin-live-helper" : "tovrin-live-ffmpeg");
  const fs::path segments = work / "segments";
  const fs::path control = work / "control";
  fs::create_directories(segments);
  capture::testing::PulseServer pulse;
  testing::Environment env{{"TOVRIN_OWNER_PID", ""},
                           {"TOVRIN_MODELS_DIR", models.string()},
                           {"OPENAI_API_KEY", ""},
                           {"TOVRIN_REASONER_API_KEY", kKey}};
  for (const auto& [name, value] : pulse.environment()) env[name] = value;

  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  auto client = sidecar::EventClient::create(url);
  if (!client) die(client.error());
  testing::FakeChatServer chat;
  chat.set_responder(hosted_model_reply);

  auto transcriber = on_two_cores(
      programs.at("tovrin-transcriber"),
      {"--segments", segments.string(), "--bridge", url, "--session", "live", "--model", "bench"}, env, work.path());
  auto reasoner = on_two_cores(
      programs.at("tovrin-worker"),
      {"reasoner", "--bridge", url, "--session", "live", "--connector", "openai", "--base-url", chat.base_url(),
       "--model", "bench", "--api-key-env", "TOVRIN_REASONER_API_KEY", "--mixed-input-fallback"},
      env, work.path());
  std::unique_ptr<testing::Child> capture;
  if (helper)
    capture = on_two_cores(programs.at("tovrin-capture"),
                           {segments.string(), control.string(), std::to_string(::getpid())}, env, work.path());
  else
    capture = on_two_cores(programs.at("tovrin-worker"), {"capture-ffmpeg", "--segments", segments.string()}, env,
                           work.path());

  wait_until(
      [&] {
        auto batch = client->events(0);
        if (!batch) return false;
        int ready = 0;
        for (const auto& e : batch->events) ready += e.input.type == sidecar::EventType::runner_status ? 1 : 0;
        return ready >= 2;
      },
      "the transcriber and the reasoner are ready");
  wait_until(
      [&] {
        if (helper) return fs::exists(control / "capture.ready");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(segments, error))
          if (entry.path().filename().string().starts_with("interviewer-")) return true;
        return false;
      },
      "the capture records");

  Recorder recorder(env);
  Watch watch{*client, segments, helper, 0, {}};
  std::mt19937 random(54);
  std::uniform_real_distribution<double> gap(7.0, 10.0);
  Watch::Seen ignored;
  watch.poll(Clock::now() + 3s, Clock::now(), ignored);
  for (int i = 0; i < questions; ++i) {
    const fs::path& file = spoken[static_cast<std::size_t>(i) % spoken.size()];
    testing::Child player("/usr/bin/paplay", {"--device=call", file.string()}, env, work.path());
    const auto exit = player.wait_for(60s);
    if (!exit || !exit->exited || exit->status != 0) die("paplay failed: " + player.err());
    // The recorder hears the end a little after the player has drained it.
    std::this_thread::sleep_for(60ms);
    const auto heard = recorder.last_sound();
    if (!heard || *heard < Clock::now() - 2s) die("the recorder heard nothing of the question");
    const auto ended = *heard;
    Watch::Seen seen;
    watch.poll(ended + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random))), ended,
               seen);
    ++figures.spoken;
    if (seen.questions == 1) ++figures.whole;
    if (seen.closed) figures.closed.push_back(seconds_between(ended, *seen.closed));
    if (seen.closed && seen.transcript) figures.transcribed.push_back(seconds_between(*seen.closed, *seen.transcript));
    if (seen.transcript && seen.question)
      figures.questioned.push_back(seconds_between(*seen.transcript, *seen.question));
    if (seen.question) figures.to_question.push_back(seconds_between(ended, *seen.question));
    if (seen.first_words) figures.to_first_words.push_back(seconds_between(ended, *seen.first_words));
    if (seen.suggestion) {
      ++figures.answered;
      figures.to_suggestion.push_back(seconds_between(ended, *seen.suggestion));
    }
    for (auto* child : {transcriber.get(), reasoner.get(), capture.get()})
      if (child->wait_for(0ms)) die("a program ended: " + child->err());
  }

  // A stretch of silence on both streams.
  const std::map<std::string, pid_t> pids = {
      {helper ? "capture helper" : "FFmpeg adapter and its ffmpeg", capture->pid()},
      {"transcriber", transcriber->pid()},
      {"reasoner", reasoner->pid()}};
  std::map<std::string, double> before;
  for (const auto& [name, pid] : pids) before[name] = cpu_seconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(15s);
  const double elapsed = seconds_between(start, Clock::now());
  for (const auto& [name, pid] : pids) figures.idle_cpu[name] = 100.0 * (cpu_seconds(pid) - before[name]) / elapsed;

  for (const auto& request : chat.requests())
    if (request.header("authorization") != std::string("Bearer ") + kKey) ++figures.keyless_requests;

  if (helper) std::ofstream(control / "capture.stop") << "stop\n";
  capture->terminate();
  capture->wait_for(10s);
  reasoner->kill_now();
  transcriber->kill_now();
  return figures;
}

void print(const char* title, const Figures& f) {
  std::printf("%s: %d questions spoken, %d whole (%.0f %%), %d answered, %d requests without the key\n", title,
              f.spoken, f.whole, f.spoken ? 100.0 * f.whole / f.spoken : 0.0, f.answered, f.keyless_requests);
  const struct {
    const char* name;
    const std::vector<double>* values;
  } rows[] = {{"end of speech -> its segment closes", &f.closed},  {"segment closed -> transcript", &f.transcribed},
              {"transcript -> question", &f.questioned},           {"end of speech -> question", &f.to_question},
              {"end of speech -> first words", &f.to_first_words}, {"end of speech -> whole answer", &f.to_suggestion}};
  for (const auto& row : rows)
    std::printf("  %-40s median %5.2f s  p95 %5.2f s  (%zu)\n", row.name, percentile(*row.values, 0.5),
                percentile(*row.values, 0.95), row.values->size());
  for (const auto& [name, cpu] : f.idle_cpu)
    std::printf("  CPU at silence, %-32s %5.2f %% of a core\n", name.c_str(), cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int questions = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string which = argc > 2 ? argv[2] : "both";
  const Programs programs{argc > 3 ? fs::path(argv[3]) : fs::path(TOVRIN_PROGRAMS)};
  if (questions <= 0 || (which != "both" && which != "helper" && which != "ffmpeg"))
    die("usage: live_bench [questions=10] [helper|ffmpeg|both] [programs folder]");

  tovrin::testing::TempDir work("tovrin-live-bench");
  const fs::path models = work / "models";
  if (auto made = bench::write_transcriber_model(models, "ggml-bench.bin", kHeard); !made) die(made.error());

  std::vector<fs::path> spoken;
  for (const Spoken& question : kQuestions) {
    capture::testing::Labelled audio;
    for (std::size_t part = 0; part < question.parts.size(); ++part) {
      audio.say(question.parts[part], 165);
      if (part < question.pauses.size()) audio.pause(question.pauses[part]);
    }
    spoken.push_back(work / ("question-" + std::to_string(spoken.size() + 1) + ".wav"));
    capture::testing::write_wav(spoken.back(), audio);
  }

  std::printf("%d questions per path, programs from %s, on cores 0-1\n", questions, programs.folder.c_str());
  if (which != "ffmpeg") print("capture helper", run_path(true, questions, programs, models, spoken));
  if (which != "helper") print("FFmpeg adapter", run_path(false, questions, programs, models, spoken));
  return 0;
}
