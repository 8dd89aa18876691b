// Transcription rules on scripted models, whose output is known exactly
// whatever the audio: the phrase, the no-speech probability, the silence
// skip, prompts and windows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "sidecars/tovrin/speech/transcribe.h"
#include "speech/scripted_model.h"

namespace tovrin::speech {
namespace {

const std::string kPrompt =
    "Technical interview about enterprise GenAI, LLMOps, vLLM, LiteLLM, RAG, Kubernetes, OpenShift, CUDA, tensor "
    "parallelism, KV cache, LoRA, QLoRA, model evaluation, AI security, observability, Helm, Argo CD and SAP.";

std::vector<float> tone(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / kSampleRate));
  return out;
}

class Scripted : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) / ("speech-scripted-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Scripted, SaysThePhraseWithTheChosenNoSpeechProbability) {
  struct Case {
    const char* name;
    speech_testing::ScriptedModelOptions model;
    std::string prompt;
    double seconds;
    std::vector<double> starts;  // one segment per window; empty when skipped
  };
  auto model = [](double no_speech, double confidence, bool prompted, std::int32_t n_vocab) {
    speech_testing::ScriptedModelOptions options;
    options.no_speech = no_speech;
    options.confidence = confidence;
    if (prompted) options.prompts = {kPrompt};
    options.n_vocab = n_vocab;
    return options;
  };
  const Case cases[] = {
      {"plain", model(0.1, 0.9, false, 51864), "", 5, {0}},
      {"with the prompt", model(0.1, 0.9, true, 51864), kPrompt, 5, {0}},
      // Likely silence, but every token sure of itself: kept.
      {"confident", model(0.8, 0.9, false, 51864), "", 5, {0}},
      // Likely silence and unsure tokens: the window gives nothing.
      {"skipped", model(0.8, 0.1, false, 51864), "", 5, {}},
      {"unsure but speech", model(0.5, 0.1, false, 51864), "", 5, {0}},
      // Two windows; the prompt conditions only the first.
      {"two windows", model(0.3, 0.9, true, 51864), kPrompt, 37, {0, 30}},
      {"multilingual", model(0.2, 0.9, true, 51865), kPrompt, 5, {0}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made =
        speech_testing::make_scripted_model(dir_, "scripted-" + std::to_string(index++) + ".bin", c.model);
    ASSERT_TRUE(made) << made.error();
    auto engine = SpeechEngine::load(made->path, 2);
    ASSERT_TRUE(engine) << engine.error();
    const auto out = (*engine)->transcribe(tone(c.seconds), {c.prompt, 0});
    ASSERT_TRUE(out) << out.error();

    const std::size_t windows = c.seconds > 30 ? 2 : 1;
    ASSERT_EQ(windows, out->windows.size());
    for (const WindowResult& w : out->windows) {
      EXPECT_NEAR(c.model.no_speech, w.no_speech_prob, 2e-3);
      if (c.model.confidence < 0.5) {
        EXPECT_LE(w.avg_logprob, -1.0);
      } else {
        EXPECT_GT(w.avg_logprob, -1.0);
      }
    }
    std::string text;
    ASSERT_EQ(c.starts.size(), out->segments.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      const Segment& s = out->segments[i];
      EXPECT_EQ(made->text, s.text);
      EXPECT_NEAR(c.starts[i], s.start, 1e-9);
      EXPECT_NEAR(c.starts[i] + made->duration, s.end, 1e-9);
      EXPECT_NEAR(c.model.no_speech, s.no_speech_prob, 2e-3);
      text += made->text;
    }
    EXPECT_EQ(text, out->text);
  }
}

// Audio shorter than one window, down to nothing, and input the engine
// refuses.
TEST_F(Scripted, EdgesOfTheInput) {
  const auto made = speech_testing::make_scripted_model(dir_, "scripted.bin", {});
  ASSERT_TRUE(made) << made.error();
  auto engine = SpeechEngine::load(made->path, 1);
  ASSERT_TRUE(engine) << engine.error();
  struct Case {
    std::size_t samples;
    std::size_t windows;
  };
  // 160 samples make a frame; the padding's frames are never a window.
  for (const Case& c : {Case{0, 0}, Case{159, 0}, Case{160, 1}, Case{16000 * 30, 1}, Case{16000 * 30 + 160, 2}}) {
    const auto out = (*engine)->transcribe(std::vector<float>(c.samples, 0.0f), {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(c.windows, out->windows.size()) << c.samples;
    EXPECT_EQ(c.windows, out->segments.size()) << c.samples;
  }
  std::vector<float> bad(16000, 0.0f);
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    bad[100] = v;
    const auto out = (*engine)->transcribe(bad, {});
    ASSERT_FALSE(out);
    EXPECT_EQ("audio holds samples that are not finite numbers", out.error());
  }
  const auto out = (*engine)->transcribe(std::vector<float>(16000, 0.0f), {"caf\xc3", 0});
  ASSERT_FALSE(out);
  EXPECT_EQ("text to encode is not valid UTF-8", out.error());
}

}  // namespace
}  // namespace tovrin::speech
