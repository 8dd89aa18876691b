#include "transcriber/scripted_models.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "sidecars/tovrin/runner/runner.h"
#include "speech/scripted_model.h"

namespace tovrin::transcriber_testing {
namespace {

// Words the synthetic vocabulary holds as single tokens, so the phrase is
// long in characters while short enough in tokens to fit the window after
// the prompt.
std::string long_phrase() {
  static constexpr const char* kWords[] = {"models", "start", "model", "about", "were", "they", "that",
                                           "some",   "said",  "long",  "from",  "They", "you"};
  std::string phrase;
  for (int i = 0; i < 150; ++i) {
    if (!phrase.empty()) phrase += ' ';
    phrase += kWords[i % std::size(kWords)];
  }
  return phrase;
}

}  // namespace

Status write_models(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::vector<std::string> prompts{std::string(sidecar::runner::kTechnicalPrompt)};
  struct Spec {
    const char* name;
    speech_testing::ScriptedModelOptions options;
  };
  const Spec specs[] = {
      {kSpeechModel, {.no_speech = 0.1, .prompts = prompts}},
      {kSilenceModel, {.no_speech = 0.95, .prompts = prompts}},
      {kLongModel, {.phrase = long_phrase(), .no_speech = 0.1, .prompts = prompts}},
      {kQuestionModel, {.phrase = "What is tensor parallelism?", .no_speech = 0.1, .prompts = prompts}},
      {kQuantisedModel, {.no_speech = 0.1, .prompts = prompts, .ftype = 9}},
  };
  for (const Spec& spec : specs)
    TRY(speech_testing::make_scripted_model(dir, std::string("ggml-") + spec.name + ".bin", spec.options));
  return {};
}

std::string model_text(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / ("ggml-" + name + ".bin.json"));
  std::string text = nlohmann::json::parse(in).at("text").get<std::string>();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace tovrin::transcriber_testing
