// The transcriber in a live session, with a tiny-shaped scripted model on two
// cores against the real bridge. Prints:
// - where a segment's time goes, stage by stage, as the transcriber does the
//   work for one 10 s capture-helper segment (48 kHz stereo CAF), measured
//   in this process on the same two cores;
// - latency from a segment's marker to its transcript at the bridge, median
//   and p95 over a number of 10 s capture-helper segments (goal 0.8 s), and
//   on to the reasoner's suggestion with a chat endpoint that answers at
//   once (goal 1.2 s; the reasoner runs with --silence 0, so its wait for
//   the end of a question is not counted);
// - one scan of a folder holding four hours of two streams (2,880 segments
//   and their markers), the first and the steady one (goal 5 ms);
// - the idle program's CPU use while it scans that folder (goal 2% of a
//   core).
//
// - the backlog of a live session with two streams of 5 s segments after
//   10 minutes, for models of the base and small shapes in f16 and q5_1:
//   both roles speaking, or one speaking while the other stream is silent
//   (which the transcriber does not give to the engine).
//
//   transcriber_bench [segments=40]
//   transcriber_bench backlog       (the backlog rows alone)

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/time.h"
#include "harness/bridge_fixture.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/runner/audio.h"
#include "sidecars/tovrin/runner/runner.h"
#include "bench/speech/random_model.h"
#include "sidecars/tovrin/speech/transcribe.h"
#include "sidecars/tovrin/voice_activity.h"
#include "bench/transcript_figures.h"
#include "transcriber/segment_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::percentile;

constexpr double kSegmentSeconds = 10;
constexpr int kStageRuns = 7;
// What the scripted model hears in every segment: a question, so the
// reasoner answers each one.
constexpr const char* kQuestion = "What is tensor parallelism?";
constexpr int kStreamSegments = 1440;  // four hours of 10 s segments
constexpr auto kIdleWindow = 10s;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The program on two cores: it sizes its engine threads by them.
std::unique_ptr<testing::Child> start_transcriber(
    const fs::path& models, const fs::path& segments, int port, const fs::path& work,
    std::vector<std::string> extra = {}
) {
  std::vector<std::string> args{
      "-c",
      "0,1",
      TOVRIN_TRANSCRIBER_PROGRAM,
      "--segments",
      segments.string(),
      "--model",
      "bench",
      "--bridge",
      "http://127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<testing::Child>(
      "/usr/bin/taskset", args,
      std::map<std::string, std::string>{{"TOVRIN_OWNER_PID", ""}, {"TOVRIN_MODELS_DIR", models.string()}}, work
  );
}

// Polls the bridge until an event of `type` (and `audio`, when given) after
// `after` is in; moves `after` past what it read.
Clock::time_point wait_event(
    const sidecar::EventClient& client, sidecar::EventType type, const std::string& audio, testing::Child& child,
    std::int64_t& after
) {
  const auto deadline = Clock::now() + 600s;
  while (Clock::now() < deadline) {
    auto batch = client.events(after);
    if (!batch) die("poll failed: " + batch.error());
    for (const sidecar::Event& e : batch->events) {
      after = std::max(after, e.sequence);
      if (e.input.type == type && (audio.empty() || e.input.metadata.value("audio", "") == audio)) return Clock::now();
    }
    if (child.wait_for(0ms)) die("a program ended: " + child.err());
    std::this_thread::sleep_for(2ms);
  }
  die("no event for " + audio);
}

Clock::time_point wait_event(
    const sidecar::EventClient& client, sidecar::EventType type, const std::string& audio, testing::Child& child
) {
  std::int64_t after = 0;
  return wait_event(client, type, audio, child, after);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The transcriber's work for one segment, stage by stage, in this process on
// cores 0 and 1 with two engine threads, as the program does it.
void print_stages(const fs::path& model_file, const fs::path& folder, const sidecar::EventClient& client) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(0, &cores);
  CPU_SET(1, &cores);
  cpu_set_t previous;
  ::sched_getaffinity(0, sizeof previous, &previous);
  if (::sched_setaffinity(0, sizeof cores, &cores) != 0) die("cannot run on cores 0 and 1");
  {
    auto loaded = speech::Model::load(model_file);
    if (!loaded) die(loaded.error());
    const speech::Model& model = **loaded;
    speech::Compute compute(2);
    fs::create_directories(folder);
    sidecar::runner::ProcessedSet processed;
    std::map<std::string, std::vector<double>> ms;
    for (int run = 0; run < kStageRuns; ++run) {
      char name[64];
      std::snprintf(name, sizeof name, "system-%06d.caf", run + 1);
      transcriber_testing::write_caf(folder / name, kSegmentSeconds);
      transcriber_testing::write_marker(folder / name);

      auto start = Clock::now();
      const auto found = sidecar::runner::discover_ready(folder, processed, std::chrono::system_clock::now());
      ms["1 scan"].push_back(ms_since(start));
      if (found.size() != 1) die("the scan found " + std::to_string(found.size()) + " files");
      processed.insert(found.front().string());

      start = Clock::now();
      auto samples = sidecar::runner::read_audio(found.front());
      ms["2 read and resample"].push_back(ms_since(start));
      if (!samples) die(samples.error());

      // One transcription, then its parts one by one.
      const speech::TranscribeOptions settings{.prompt = std::string(sidecar::runner::kTechnicalPrompt)};
      start = Clock::now();
      auto result = speech::transcribe(model, compute, *samples, settings);
      const double transcribe_ms = ms_since(start);
      if (!result) die(result.error());

      start = Clock::now();
      const speech::LogMel mel = speech::log_mel(compute, *samples, model.mel_filters(), model.hyper().n_mels);
      const double mel_ms = ms_since(start);
      start = Clock::now();
      const std::vector<float> features = speech::encode(model, compute, mel.values.data(), mel.n_frames);
      const double encoder_ms = ms_since(start);
      start = Clock::now();
      auto prompt = model.tokenizer().encode(" " + std::string(sidecar::runner::kTechnicalPrompt));
      if (!prompt) die(prompt.error());
      const std::vector<std::int32_t> initial = speech::initial_tokens(model, *prompt);
      speech::Decoder decoder(model, compute, features);
      const double state_ms = ms_since(start);
      start = Clock::now();
      const std::int64_t rows[] = {static_cast<std::int64_t>(initial.size()) - 1};
      if (auto fed = decoder.feed_rows(initial, rows); !fed) die(fed.error());
      const double prompt_ms = ms_since(start);
      ms["3 log-mel"].push_back(mel_ms);
      ms["4 encoder"].push_back(encoder_ms);
      ms["5 model state per file (prompt tokens, decoder and its cross keys/values)"].push_back(state_ms);
      ms["6 prompt pass"].push_back(prompt_ms);
      ms["7 decode (the rest of the transcription)"].push_back(
          std::max(0.0, transcribe_ms - mel_ms - encoder_ms - state_ms - prompt_ms)
      );
      ms["transcription in all"].push_back(transcribe_ms);

      sidecar::EventInput event;
      event.type = sidecar::EventType::transcript;
      event.session_id = "stages";
      event.speaker = sidecar::Speaker::interviewer;
      event.text = sidecar::runner::transcript_text(*result);
      if (event.text.empty()) die("the scripted model said nothing");
      event.runner_id = "local-whisper";
      event.metadata = json::Value{{"audio", name}};
      event.occurred_at = time::now_rfc3339();
      start = Clock::now();
      if (auto posted = client.publish(event); !posted) die(posted.error());
      ms["8 publish"].push_back(ms_since(start));
    }
    std::printf(
        "one %.0f s segment (48 kHz stereo CAF) in stages, 2 threads on cores 0-1, median of %d:\n", kSegmentSeconds,
        kStageRuns
    );
    for (const auto& [stage, values] : ms) std::printf("  %-78s %8.1f ms\n", stage.c_str(), percentile(values, 0.5));
  }
  ::sched_setaffinity(0, sizeof previous, &previous);
}

// This process on cores 0 and 1 while it lives, as the program runs.
class OnTwoCores {
 public:
  OnTwoCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    ::sched_getaffinity(0, sizeof previous_, &previous_);
    if (::sched_setaffinity(0, sizeof cores, &cores) != 0) die("cannot run on cores 0 and 1");
  }
  ~OnTwoCores() { ::sched_setaffinity(0, sizeof previous_, &previous_); }
  OnTwoCores(const OnTwoCores&) = delete;
  OnTwoCores& operator=(const OnTwoCores&) = delete;

 private:
  cpu_set_t previous_{};
};

// A live session: two streams (the user's microphone and the system's
// sound), each closing a segment every kLiveSegmentSeconds, one engine on
// two threads taking the segments in the order they close, as the
// transcriber does. What one segment costs is measured here, on cores 0
// and 1, the way the transcriber handles it: read and resample the 48 kHz
// stereo CAF, look for speech, and (unless the segment is silent)
// transcribe. Random weights never end a window, so decoding stops at
// kLiveTokens, about what 5 s of speech takes (some 15 words and the
// timestamps). The queue over kLiveMinutes is then played out on those
// figures rather than waited for in real time; the backlog is the audio
// still waiting when the last segments close. Each figure is the median of
// kLiveRuns, after one run that warms the pool's buffers.
constexpr double kLiveSegmentSeconds = 5;
constexpr double kLiveMinutes = 10;
constexpr int kLiveTokens = 32;
constexpr int kLiveRuns = 3;

void print_backlog(const fs::path& folder) {
  struct Case {
    const char* name;
    int width, heads, layers;
    std::int32_t ftype;  // 1 f16, 9 q5_1
  };
  const Case cases[] = {
      {"base.en f16", 512, 8, 6, 1}, {"small.en q5_1", 768, 12, 12, 9}, {"small.en f16", 768, 12, 12, 1}};
  fs::create_directories(folder);
  const fs::path speech_caf = folder / "system-000001.caf";
  transcriber_testing::write_caf(speech_caf, kLiveSegmentSeconds);
  OnTwoCores pinned;
  std::printf(
      "live backlog: two streams of %.0f s segments for %.0f min, 2 threads on cores 0-1, decoding capped at "
      "%d tokens, medians of %d; queue played out on the measured times\n",
      kLiveSegmentSeconds, kLiveMinutes, kLiveTokens, kLiveRuns
  );
  std::printf("  %-14s %10s %10s  %-30s %10s %9s\n", "model", "speech s", "silent s", "streams", "backlog s", "load");
  for (const Case& c : cases) {
    const fs::path file =
        folder / (std::string("ggml-random-") + std::to_string(c.width) + "-" + std::to_string(c.ftype) + ".bin");
    speech_bench::write_random_model(file, c.width, c.heads, c.layers, c.ftype);
    auto loaded = speech::Model::load(file);
    if (!loaded) die(loaded.error());
    const speech::Model& model = **loaded;
    speech::Compute compute(2);
    const speech::TranscribeOptions settings{
        .prompt = std::string(sidecar::runner::kTechnicalPrompt), .max_tokens = kLiveTokens};
    // A segment as the transcriber takes it: `silent` stands for a stream
    // nobody speaks on, read from the same file size and found quiet.
    auto segment_seconds = [&](bool silent) {
      std::vector<double> seconds;
      for (int run = 0; run <= kLiveRuns; ++run) {
        const auto start = Clock::now();
        auto samples = sidecar::runner::read_audio(speech_caf);
        if (!samples) die(samples.error());
        if (silent) std::fill(samples->begin(), samples->end(), 0.0f);
        const sidecar::SpeechSpan heard = sidecar::find_speech(*samples, sidecar::runner::kSpeechRate);
        if (sidecar::runner::worth_hearing(heard) == silent) die("the segment was not judged as meant");
        if (!silent)
          if (auto result = speech::transcribe(model, compute, *samples, settings); !result) die(result.error());
        if (run > 0) seconds.push_back(ms_since(start) / 1e3);
      }
      return percentile(seconds, 0.5);
    };
    const double speech_s = segment_seconds(false);
    const double silent_s = segment_seconds(true);
    for (bool both : {false, true}) {
      const double second_s = both ? speech_s : silent_s;
      double free_at = 0;  // when the engine is next free
      const int rounds = static_cast<int>(kLiveMinutes * 60 / kLiveSegmentSeconds);
      for (int r = 1; r <= rounds; ++r) free_at = std::max(free_at, r * kLiveSegmentSeconds) + speech_s + second_s;
      const double backlog = std::max(0.0, free_at - rounds * kLiveSegmentSeconds);
      // The engine's share of each round: below 1 the queue drains between
      // segments, above 1 it grows without end.
      const double load = (speech_s + second_s) / kLiveSegmentSeconds;
      std::printf(
          "  %-14s %10.3f %10.4f  %-30s %10.1f %8.2fx%s\n", c.name, speech_s, silent_s,
          both ? "both roles speaking" : "one speaking, other silent", backlog, load, load < 1 ? "" : "  grows"
      );
    }
    fs::remove(file);
  }
  std::printf("goal: no growing backlog for small.en q5_1 with one role speaking, and for base.en with both\n");
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const bool backlog_only = argc > 1 && std::string(argv[1]) == "backlog";
  const int segments_measured = argc > 1 && !backlog_only ? std::atoi(argv[1]) : 40;
  tovrin::testing::TempDir work("tovrin-transcriber-bench");
  if (backlog_only) {
    print_backlog(work / "backlog");
    return 0;
  }
  const fs::path models = work / "models";
  if (auto made = bench::write_transcriber_model(models, "ggml-bench.bin", kQuestion); !made) die(made.error());

  auto bridge = testing::Bridge::start();
  auto client = sidecar::EventClient::create("http://127.0.0.1:" + std::to_string(bridge->port()));
  if (!client) die(client.error());

  print_stages(models / "ggml-bench.bin", work / "stages", *client);

  // Latency, one segment at a time, to the transcript and to the answer.
  if (segments_measured > 0) {
    const fs::path segments = work / "live";
    testing::FakeChatServer chat("Tensor parallelism splits each layer's matrices across devices.");
    auto child = start_transcriber(models, segments, bridge->port(), work.path());
    wait_event(*client, sidecar::EventType::runner_status, "", *child);
    auto reasoner = std::make_unique<testing::Child>(
        TOVRIN_WORKER_PROGRAM,
        std::vector<std::string>{
            "reasoner", "--bridge", "http://127.0.0.1:" + std::to_string(bridge->port()), "--connector", "openai",
            "--base-url", chat.base_url(), "--model", "bench", "--silence", "0"},
        std::map<std::string, std::string>{{"TOVRIN_OWNER_PID", ""}, {"OPENAI_API_KEY", ""}}, work.path()
    );
    std::int64_t after = 0;
    wait_event(*client, sidecar::EventType::runner_status, "", *reasoner, after);
    std::vector<double> latencies, answers;
    for (int i = 1; i <= segments_measured; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "system-%06d.caf", i);
      transcriber_testing::write_caf(segments / name, kSegmentSeconds);
      transcriber_testing::write_marker(segments / name);
      const auto marked = Clock::now();
      const auto arrived = wait_event(*client, sidecar::EventType::transcript, name, *child, after);
      const auto answered = wait_event(*client, sidecar::EventType::suggestion, "", *reasoner, after);
      latencies.push_back(std::chrono::duration<double>(arrived - marked).count());
      answers.push_back(std::chrono::duration<double>(answered - marked).count());
    }
    std::printf(
        "marker to transcript, %d segments of %.0f s, tiny-shaped model on 2 cores: median %.3f s, p95 %.3f s "
        "(goal <= 0.8 s median, <= 1.0 s p95)\n",
        segments_measured, kSegmentSeconds, percentile(latencies, 0.5), percentile(latencies, 0.95)
    );
    std::printf(
        "marker to suggestion, chat endpoint answering at once, reasoner --silence 0: median %.3f s, "
        "p95 %.3f s (goal <= 1.2 s median)\n",
        percentile(answers, 0.5), percentile(answers, 0.95)
    );
    reasoner->kill_now();
    child->kill_now();
  }

  // Scans of four hours of two streams.
  const fs::path hours = work / "hours";
  fs::create_directories(hours);
  std::vector<fs::path> all;
  for (const char* stream : {"system", "microphone"}) {
    for (int i = 1; i <= kStreamSegments; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s-%06d.caf", stream, i);
      const fs::path path = hours / name;
      // Sparse, at a real segment's size: a scan reads no audio.
      { std::ofstream(path, std::ios::binary); }
      fs::resize_file(path, static_cast<std::uintmax_t>(kSegmentSeconds * 48000 * 2 * 2));
      transcriber_testing::write_marker(path);
      all.push_back(path);
    }
  }
  // The newest is real audio: the idle run below transcribes it alone.
  transcriber_testing::write_caf(all.back(), kSegmentSeconds);
  transcriber_testing::write_marker(all.back());

  const auto now = std::chrono::system_clock::now();
  auto timed_scan = [&](const sidecar::runner::ProcessedSet& processed, std::size_t& found) {
    const auto start = Clock::now();
    found = sidecar::runner::discover_ready(hours, processed, now).size();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::size_t found = 0;
  const double first = timed_scan({}, found);
  sidecar::runner::ProcessedSet processed;
  for (const fs::path& path : all) processed.insert(path.string());
  std::vector<double> steady;
  for (int i = 0; i < 200; ++i) steady.push_back(timed_scan(processed, found));
  std::printf(
      "scan of %zu segments and their markers: first %.2f ms, then median %.2f ms, p95 %.2f ms "
      "(goal <= 5 ms)\n",
      all.size(), first, percentile(steady, 0.5), percentile(steady, 0.95)
  );

  // The idle program on that folder: it takes the newest and leaves the rest.
  {
    auto child = start_transcriber(models, hours, bridge->port(), work.path(), {"--latest-only"});
    wait_event(*client, sidecar::EventType::transcript, all.back().filename().string(), *child);
    // The program runs under taskset, which replaced itself with it.
    const double before = cpu_seconds(child->pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdleWindow);
    const double used = cpu_seconds(child->pid()) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("idle CPU scanning that folder every 0.25 s: %.2f%% of a core (goal <= 2%%)\n", 100.0 * used / elapsed);
    child->kill_now();
  }
  print_backlog(work / "backlog");
  return 0;
}
