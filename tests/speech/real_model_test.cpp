// Opt-in: real weights (TOVRIN_TEST_WHISPER_MODEL=/path/ggml-tiny.en.bin)
// transcribe synthetic speech. No trained weights exist in CI, so this is
// skipped there; the golden tests check the arithmetic instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/proc.h"
#include "common/text.h"
#include "sidecars/tovrin/speech/transcribe.h"

namespace tovrin::speech {
namespace {

void run(const std::string& program, std::vector<std::string> args) {
  proc::Command command;
  command.program = program;
  command.args = std::move(args);
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::inherit;
  auto child = proc::spawn(std::move(command));
  ASSERT_TRUE(child) << program << ": " << child.error();
  auto ended = child->wait_for(std::chrono::minutes(2));
  ASSERT_TRUE(ended && *ended) << program << " did not finish";
  auto status = child->reap();
  ASSERT_TRUE(status && status->success()) << program;
}

TEST(RealModel, TranscribesSyntheticSpeech) {
  const char* model_path = std::getenv("TOVRIN_TEST_WHISPER_MODEL");
  if (!model_path || !*model_path) GTEST_SKIP() << "TOVRIN_TEST_WHISPER_MODEL names no model file";
  const auto dir = std::filesystem::path(testing::TempDir()) / ("speech-real-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  run("/usr/bin/espeak-ng", {"-v", "en-us", "-s", "150", "-w", (dir / "speech.wav").string(),
                             "Hello, this is a short technical interview about Kubernetes."});
  run("/usr/bin/sox", {(dir / "speech.wav").string(), "-r", "16000", "-c", "1", "-t", "raw", "-e", "floating-point",
                       "-b", "32", (dir / "speech.f32").string()});
  std::ifstream in(dir / "speech.f32", std::ios::binary);
  std::vector<float> samples(std::filesystem::file_size(dir / "speech.f32") / 4);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  std::filesystem::remove_all(dir);

  auto engine = SpeechEngine::load(model_path, 2);
  ASSERT_TRUE(engine) << engine.error();
  auto out = (*engine)->transcribe(samples, {"Technical interview about Kubernetes.", 0});
  ASSERT_TRUE(out) << out.error();
  const std::string lower = text::to_lower(out->text);
  EXPECT_NE(std::string::npos, lower.find("interview")) << out->text;
  EXPECT_NE(std::string::npos, lower.find("kubernetes")) << out->text;
  ASSERT_FALSE(out->segments.empty());
  EXPECT_LT(out->segments.front().no_speech_prob, 0.5);
}

}  // namespace
}  // namespace tovrin::speech
