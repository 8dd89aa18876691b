// A live session as the desktop runs it, timed from the interviewer's last
// word to the suggestion. Spoken questions (espeak-ng, each after several
// seconds of silence) are played into the call sink of a private PulseAudio:
// asked naturally, with pauses of 0.4-1.3 s inside, hesitations ("um") and
// two questions in one breath. The real capture (the capture helper, or the
// FFmpeg adapter), transcriber (a tiny-shaped scripted model that hears a
// question in any audio), bridge and reasoner run on cores 0 and 1; the
// reasoner's engine is a chat endpoint on loopback that answers like a
// hosted model: 0.4 s to its first token, then 25 ms a token for 120 tokens,
// as server-sent events when asked to stream, else whole at the end. The
// built page is served by the same bridge and opened in headless Chromium
// (page_watch.mjs), so the first words are timed where the person sees them.
// For each capture path it prints, median and p95 over the questions, each
// stage in seconds after the end of speech, all on one clock (the poster's
// own stamps, occurred_at or a file's write time, mapped onto the bench's
// monotonic clock):
// - the end of speech the transcriber found in the audio (0 when its
//   timing agrees with the recorder's);
// - the segment holding it closes (its marker; the FFmpeg adapter's next
//   file as the bench sees it);
// - the question's last transcript posted, and seen at the bridge;
// - the question posted; the answer request at the endpoint (the early one
//   when it was kept);
// - first words posted, seen at the bridge, and ON THE PAGE (goal: median
//   <= 1.5 s, p95 <= 2.0 s);
// - the whole answer posted and on the page (goal: first words + the
//   generation's 3.0 s + 0.3 s);
// and questions whole: one question event per spoken question (goal >= 90 %);
// each program's CPU over a stretch of silence (goal: a silent stream
// <= 2 % of a core).
// The end of speech is the moment the question's last sound reached a
// recorder of the call sink's monitor (parec, 10 ms of latency asked).
//
//   live_bench [questions=10] [helper|ffmpeg|both] [programs folder]
//
// The programs folder (default: this build's bin) lets the same bench time
// the programs of another build; its "ui" is the page (without it, or
// without node, the page is left out). TOVRIN_BENCH_CORES names the two
// cores (default 0,1) and TOVRIN_BENCH_NICE a niceness for the programs.
// TOVRIN_BENCH_SILENCE, when set, is the reasoner's --silence (seconds; by
// default the reasoner's own), so its default can be chosen on these plays.
//
// The twenty questions' longest inner pauses step from 0.4 to 1.3 s by
// 0.1 s. Beyond twenty questions the set is played again with every pause
// 0.05 s longer (at most 1.3 s), then as at first, and so on: forty plays
// step by 0.05 s, fine enough to tell one --silence from the next. Which
// plays were not whole is printed with their longest pause.

#include <sched.h>
#include <sys/stat.h>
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
#include <mutex>
#include <condition_variable>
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
#include "common/text.h"
#include "common/time.h"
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
// Every other pass through the questions lengthens each pause by this much,
// up to the longest pause people were heard to make inside a question.
constexpr double kPassShift = 0.05;
constexpr double kLongestPause = 1.3;

// One question as played: its audio and its longest inner pause.
struct Play {
  fs::path file;
  double longest_pause = 0.0;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "live_bench: %s\n", message.c_str());
  std::exit(1);
}

// Every program stamps its events on the wall clock; the bench times on the
// monotonic one. Both are read on this machine, so one offset maps them.
Clock::time_point on_bench_clock(std::chrono::nanoseconds since_epoch) {
  static const auto offset = std::chrono::system_clock::now().time_since_epoch() - Clock::now().time_since_epoch();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch - offset));
}
Clock::time_point on_bench_clock(const std::string& rfc3339) {
  const auto at = time::parse_rfc3339(rfc3339);
  if (!at) return {};
  return on_bench_clock(at->instant.seconds().time_since_epoch() + std::chrono::nanoseconds(at->instant.nanoseconds()));
}
// When a file was last written.
std::optional<Clock::time_point> written_at(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return on_bench_clock(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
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
      : child_(
            std::vector<std::string>{
                "/usr/bin/parec", "--device=call.monitor", "--format=s16le", "--rate=16000", "--channels=1",
                "--latency-msec=10", "--raw"},
            testing::ChildOptions{.environment = env, .pipe_stdout = true}
        ),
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
// TOVRIN_BENCH_NICE, when set, runs them at that niceness: on a machine
// that others load, a negative one (as root) keeps the two cores nearly as a
// user's own machine would have them, so the figure is not just the load.
std::unique_ptr<testing::Child> on_two_cores(
    const fs::path& program, std::vector<std::string> args, const testing::Environment& env, const fs::path& work
) {
  const char* cores = std::getenv("TOVRIN_BENCH_CORES");
  args.insert(args.begin(), {"-c", cores && *cores ? cores : "0,1", program.string()});
  if (const char* nice = std::getenv("TOVRIN_BENCH_NICE"); nice && *nice) {
    args.insert(args.begin(), {"-n", nice, "/usr/bin/taskset"});
    return std::make_unique<testing::Child>("/usr/bin/nice", args, env, work);
  }
  return std::make_unique<testing::Child>("/usr/bin/taskset", args, env, work);
}

// The reasoner's arguments with TOVRIN_BENCH_SILENCE as its --silence.
std::vector<std::string> with_bench_silence(std::vector<std::string> args) {
  if (const char* silence = std::getenv("TOVRIN_BENCH_SILENCE"); silence && *silence)
    args.insert(args.end(), {"--silence", silence});
  return args;
}

// An endpoint that answers like a hosted model, and says whether each
// request carried the key.
constexpr int kAnswerTokens = 120;
constexpr auto kFirstToken = 400ms;
constexpr auto kPerToken = 25ms;
constexpr const char* kKey = "sk-live-bench";

// When each answer request reached the endpoint.
std::mutex g_requests_mutex;
std::vector<Clock::time_point> g_requests;

testing::ScriptedReply hosted_model_reply(const testing::RecordedRequest& request) {
  {
    const std::lock_guard lock(g_requests_mutex);
    g_requests.push_back(Clock::now());
  }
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

// The page in headless Chromium, watching the same bridge (page_watch.mjs):
// each change of the answer panel's words, on the bench's clock.
class PageWatch {
 public:
  PageWatch(const std::string& origin, const testing::Environment& env)
      : child_(
            std::vector<std::string>{TOVRIN_NODE, TOVRIN_PAGE_WATCH, "--origin", origin},
            testing::ChildOptions{.environment = env, .pipe_stdout = true}
        ),
        fd_(child_.take_stdout()),
        thread_([this] { read(); }) {}
  ~PageWatch() {
    child_.terminate();
    child_.wait_for(10s);
    child_.kill_now();
    thread_.join();
  }

  bool wait_ready(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready_ || ended_; }) && ready_;
  }
  // The first time after `from` that the panel showed words, and the first
  // that it showed `whole` characters.
  std::optional<Clock::time_point> first_shown(Clock::time_point from) const {
    const std::lock_guard lock(mutex_);
    for (const auto& [at, length] : shown_)
      if (at >= from) return at;
    return std::nullopt;
  }
  std::optional<Clock::time_point> whole_shown(Clock::time_point from, std::size_t whole) const {
    const std::lock_guard lock(mutex_);
    for (const auto& [at, length] : shown_)
      if (at >= from && length >= whole) return at;
    return std::nullopt;
  }

 private:
  void read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        const std::lock_guard lock(mutex_);
        if (line == "ready") ready_ = true;
        double wall_ms = 0;
        std::size_t length = 0;
        if (std::sscanf(line.c_str(), "shown %lf %zu", &wall_ms, &length) == 2)
          shown_.emplace_back(on_bench_clock(wall_ms), length);
        changed_.notify_all();
      }
    }
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  static Clock::time_point on_bench_clock(double wall_ms) {
    return ::on_bench_clock(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(wall_ms))
    );
  }

  testing::Child child_;
  proc::UniqueFd fd_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool ended_ = false;
  std::vector<std::pair<Clock::time_point, std::size_t>> shown_;
  std::thread thread_;
};

// One question's stages, each the first moment it was seen, on the bench's
// clock. "posted" times are the poster's own stamp (occurred_at), "seen" the
// bench's poll of the bridge, so the two together show where time goes.
struct Stages {
  std::optional<Clock::time_point> closed;      // the interviewer's segment marker after the end
  std::optional<Clock::time_point> speech_end;  // the end of speech the transcriber found in the audio
  std::optional<Clock::time_point> transcript_posted, transcript_seen;  // the last transcript before the question
  std::optional<Clock::time_point> question_posted, question_seen;
  std::optional<Clock::time_point> request;  // the answer request the shown words came from
  std::optional<Clock::time_point> first_posted, first_seen, shown;
  std::optional<Clock::time_point> whole_posted, whole_seen, whole_shown;
  std::size_t whole_length = 0;
  int questions = 0;
  int speaking_after_end = 0;  // speech said to begin after the question ended
  int requests = 0;            // answer requests, early ones included
};

struct Figures {
  std::map<std::string, std::vector<double>> stages;  // seconds after the end of speech
  std::vector<std::string> order;
  int keyless_requests = 0;
  int spoken = 0;
  int whole = 0;
  int answered = 0;
  int speaking_after_end = 0;
  int early_requests = 0;
  std::vector<std::pair<double, int>> not_whole;  // longest pause, question events
  bool page = false;
  std::map<std::string, double> idle_cpu;  // percent of a core

  void add(const std::string& name, Clock::time_point from, std::optional<Clock::time_point> at) {
    if (!stages.contains(name)) order.push_back(name);
    auto& values = stages[name];
    if (at) values.push_back(seconds_between(from, *at));
  }
};

// What the bench watches while a question is played and answered.
struct Watch {
  const sidecar::EventClient& client;
  fs::path segments;
  bool helper;
  PageWatch* page = nullptr;
  std::int64_t after = 0;
  std::set<std::string> seen_files;

  // When the last new file of the interviewer's stream that says a segment
  // closed was written: the helper's markers, or the FFmpeg adapter's next
  // file (opened as the one before closed).
  std::optional<Clock::time_point> segment_closed() {
    std::optional<Clock::time_point> closed;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(segments, error)) {
      const std::string name = entry.path().filename().string();
      const bool ours = helper ? name.starts_with("interviewer-") && name.ends_with(".ready")
                               : name.starts_with("interviewer-") && name.ends_with(".wav");
      if (!ours || !seen_files.insert(name).second) continue;
      const auto at = helper ? written_at(entry.path()) : std::optional<Clock::time_point>(Clock::now());
      if (at && (!closed || *at > *closed)) closed = at;
    }
    return closed;
  }

  // Polls until `until`, noting each stage of the question that ended at
  // `ended`.
  void poll(Clock::time_point until, Clock::time_point ended, Stages& seen) {
    std::string question_id;
    const std::size_t requests_before = [] {
      const std::lock_guard lock(g_requests_mutex);
      return g_requests.size();
    }();
    while (Clock::now() < until) {
      if (const auto closed = segment_closed(); closed && !seen.closed && *closed >= ended) seen.closed = closed;
      auto batch = client.events(after);
      // A bridge on a loaded machine may miss one poll's limit.
      for (int retry = 0; !batch && retry < 3; ++retry) batch = client.events(after);
      if (!batch) die("bridge poll failed: " + batch.error());
      for (const sidecar::Event& e : batch->events) {
        after = std::max(after, e.sequence);
        const auto now = Clock::now();
        const auto posted = on_bench_clock(e.input.occurred_at);
        const auto& meta = e.input.metadata;
        if (e.input.speaker == sidecar::Speaker::interviewer && !seen.question_seen) {
          if (e.input.type == sidecar::EventType::transcript) {
            seen.transcript_seen = now;
            seen.transcript_posted = posted;
            if (auto end = meta.find("speech_ended_at"); end != meta.end() && end->is_string())
              seen.speech_end = on_bench_clock(end->get<std::string>());
          }
          if (e.input.type == sidecar::EventType::speech_activity && meta.value("state", "") == "speaking" &&
              posted > ended)
            ++seen.speaking_after_end;
        }
        if (e.input.type == sidecar::EventType::question) {
          ++seen.questions;
          if (!seen.question_seen) {
            seen.question_seen = now;
            seen.question_posted = posted;
            question_id = e.id;
          }
        }
        if (e.input.type == sidecar::EventType::suggestion && !question_id.empty() &&
            meta.value("question_event_id", "") == question_id) {
          if (!seen.first_seen) {
            seen.first_seen = now;
            seen.first_posted = posted;
            const std::lock_guard lock(g_requests_mutex);
            for (std::size_t i = requests_before; i < g_requests.size(); ++i)
              if (g_requests[i] <= posted) seen.request = g_requests[i];
          }
          if (!meta.contains("partial") && !seen.whole_seen) {
            seen.whole_seen = now;
            seen.whole_length = text::code_point_count(e.input.text);
            seen.whole_posted = posted;
          }
        }
      }
      if (page && seen.question_posted) {
        if (!seen.shown) seen.shown = page->first_shown(*seen.question_posted);
        if (!seen.whole_shown && seen.whole_seen)
          seen.whole_shown = page->whole_shown(*seen.question_posted, seen.whole_length);
      }
      std::this_thread::sleep_for(5ms);
    }
    const std::lock_guard lock(g_requests_mutex);
    seen.requests = static_cast<int>(g_requests.size() - requests_before);
  }
};

void wait_until(const std::function<bool()>& ready, const std::string& what, std::chrono::seconds limit = 120s) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (ready()) return;
    std::this_thread::sleep_for(20ms);
  }
  die("never happened: " + what);
}

Figures run_path(
    bool helper, int questions, const Programs& programs, const fs::path& models, const std::vector<Play>& plays
) {
  Figures figures;
  tovrin::testing::TempDir work(helper ? "tovrin-live-helper" : "tovrin-live-ffmpeg");
  const fs::path segments = work / "segments";
  const fs::path control = work / "control";
  fs::create_directories(segments);
  capture::testing::PulseServer pulse;
  testing::Environment env{
      {"TOVRIN_OWNER_PID", ""},
      {"TOVRIN_MODELS_DIR", models.string()},
      {"OPENAI_API_KEY", ""},
      {"TOVRIN_REASONER_API_KEY", kKey}};
  for (const auto& [name, value] : pulse.environment()) env[name] = value;

  auto bridge = testing::Bridge::start();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge->port());
  // The bridge serves the built page in place of its fixture, so the page
  // below is the one the desktop shows (the live room follows the
  // "default" session unless a session was started in it).
  const fs::path page_files = programs.at("ui");
  const bool with_page = fs::exists(page_files / "index.html") && fs::exists(TOVRIN_PAGE_WATCH);
  if (with_page) {
    fs::remove_all(bridge->root() / "bin" / "ui");
    fs::copy(page_files, bridge->root() / "bin" / "ui", fs::copy_options::recursive);
  }
  auto client = sidecar::EventClient::create(url);
  if (!client) die(client.error());
  testing::FakeChatServer chat;
  chat.set_responder(hosted_model_reply);

  auto transcriber = on_two_cores(
      programs.at("tovrin-transcriber"),
      {"--segments", segments.string(), "--bridge", url, "--session", "default", "--model", "bench"}, env, work.path()
  );
  auto reasoner = on_two_cores(
      programs.at("tovrin-worker"),
      with_bench_silence(
          {"reasoner", "--bridge", url, "--session", "default", "--connector", "openai", "--base-url", chat.base_url(),
           "--model", "bench", "--api-key-env", "TOVRIN_REASONER_API_KEY", "--mixed-input-fallback"}
      ),
      env, work.path()
  );
  std::unique_ptr<testing::Child> capture;
  if (helper)
    capture = on_two_cores(
        programs.at("tovrin-capture"), {segments.string(), control.string(), std::to_string(::getpid())}, env,
        work.path()
    );
  else
    capture = on_two_cores(
        programs.at("tovrin-worker"), {"capture-ffmpeg", "--segments", segments.string()}, env, work.path()
    );

  wait_until(
      [&] {
        auto batch = client->events(0);
        if (!batch) return false;
        int ready = 0;
        for (const auto& e : batch->events) ready += e.input.type == sidecar::EventType::runner_status ? 1 : 0;
        return ready >= 2;
      },
      "the transcriber and the reasoner are ready"
  );
  wait_until(
      [&] {
        if (helper) return fs::exists(control / "capture.ready");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(segments, error))
          if (entry.path().filename().string().starts_with("interviewer-")) return true;
        return false;
      },
      "the capture records"
  );

  std::unique_ptr<PageWatch> page_watch;
  if (with_page) {
    page_watch = std::make_unique<PageWatch>(url, env);
    if (!page_watch->wait_ready(120s)) die("the page did not open the live room");
  }
  Recorder recorder(env);
  Watch watch{*client, segments, helper, page_watch.get(), 0, {}};
  std::mt19937 random(54);
  std::uniform_real_distribution<double> gap(7.0, 10.0);
  Stages ignored;
  watch.poll(Clock::now() + 3s, Clock::now(), ignored);
  for (int i = 0; i < questions; ++i) {
    const Play& play = plays[static_cast<std::size_t>(i) % plays.size()];
    const fs::path& file = play.file;
    testing::Child player("/usr/bin/paplay", {"--device=call", file.string()}, env, work.path());
    const auto exit = player.wait_for(60s);
    if (!exit || !exit->exited || exit->status != 0) die("paplay failed: " + player.err());
    // The recorder hears the end a little after the player has drained it.
    std::this_thread::sleep_for(60ms);
    const auto heard = recorder.last_sound();
    if (!heard || *heard < Clock::now() - 2s) die("the recorder heard nothing of the question");
    const auto ended = *heard;
    const bool page = page_watch != nullptr;
    Stages seen;
    watch.poll(
        ended + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random))), ended, seen
    );
    ++figures.spoken;
    if (seen.questions == 1)
      ++figures.whole;
    else
      figures.not_whole.emplace_back(play.longest_pause, seen.questions);
    if (seen.whole_seen) ++figures.answered;
    figures.speaking_after_end += seen.speaking_after_end;
    figures.early_requests += std::max(0, seen.requests - 1);
    const std::pair<const char*, std::optional<Clock::time_point>> stages[] = {
        {"speech end found in the audio", seen.speech_end},
        {"its segment closes (marker)", seen.closed},
        {"last transcript posted", seen.transcript_posted},
        {"last transcript seen at the bridge", seen.transcript_seen},
        {"question posted", seen.question_posted},
        {"answer request at the endpoint", seen.request},
        {"first words posted", seen.first_posted},
        {"first words seen at the bridge", seen.first_seen},
        {"FIRST WORDS ON THE PAGE", seen.shown},
        {"whole answer posted", seen.whole_posted},
        {"whole answer on the page", seen.whole_shown},
    };
    for (const auto& [name, at] : stages)
      if (page ||
          (std::string_view(name) != "FIRST WORDS ON THE PAGE" && std::string_view(name) != "whole answer on the page"))
        figures.add(name, ended, at);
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
  std::printf(
      "%s: %d questions spoken, %d whole (%.0f %%), %d answered, %d requests without the key, %d early "
      "requests dropped or repeated, %d speech starts announced after a question's end\n",
      title, f.spoken, f.whole, f.spoken ? 100.0 * f.whole / f.spoken : 0.0, f.answered, f.keyless_requests,
      f.early_requests, f.speaking_after_end
  );
  std::printf("  seconds after the end of speech (heard by a recorder of the call), one clock:\n");
  for (const std::string& name : f.order) {
    const auto& values = f.stages.at(name);
    std::printf(
        "  %-40s median %5.2f s  p95 %5.2f s  (%zu)\n", name.c_str(), percentile(values, 0.5), percentile(values, 0.95),
        values.size()
    );
  }
  for (const auto& [pause, questions] : f.not_whole)
    std::printf("  not whole: longest inner pause %.2f s, %d question events\n", pause, questions);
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

  std::vector<Play> plays;
  const int passes = questions > static_cast<int>(std::size(kQuestions)) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (const Spoken& question : kQuestions) {
      capture::testing::Labelled audio;
      Play play;
      for (std::size_t part = 0; part < question.parts.size(); ++part) {
        audio.say(question.parts[part], 165);
        if (part >= question.pauses.size()) continue;
        const double pause = std::min(question.pauses[part] + static_cast<double>(pass) * kPassShift, kLongestPause);
        audio.pause(pause);
        play.longest_pause = std::max(play.longest_pause, pause);
      }
      play.file = work / ("question-" + std::to_string(plays.size() + 1) + ".wav");
      capture::testing::write_wav(play.file, audio);
      plays.push_back(play);
    }

  const char* cores = std::getenv("TOVRIN_BENCH_CORES");
  const char* nice = std::getenv("TOVRIN_BENCH_NICE");
  const char* silence = std::getenv("TOVRIN_BENCH_SILENCE");
  std::printf(
      "%d questions per path, programs from %s, on cores %s, niceness %s, reasoner --silence %s\n", questions,
      programs.folder.c_str(), cores && *cores ? cores : "0,1", nice && *nice ? nice : "0",
      silence && *silence ? silence : "(its default)"
  );
  if (which != "ffmpeg") print("capture helper", run_path(true, questions, programs, models, plays));
  if (which != "helper") print("FFmpeg adapter", run_path(false, questions, programs, models, plays));
  return 0;
}
