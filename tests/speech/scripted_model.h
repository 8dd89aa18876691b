#pragma once
// Scripted speech models for tests: a model whose greedy transcription of
// any audio is a fixed phrase with a chosen no-speech probability, written
// by the PyTorch reference's make_model.py (run with the system Python).
//
// The phrase is placed after the positions where decoding starts without a
// prompt and with each prompt named here, so a test that transcribes with a
// prompt must name it. Each 30 s window says the phrase once, as one
// segment from the window's start to 1 s per phrase token later (at most
// 30 s). Phrase tokens win with about `confidence` each: a window is
// skipped as silence when its no-speech probability is above 0.6 and the
// confidence is low (0.1 gives an average log probability below -1).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace tovrin::speech_testing {

struct ScriptedModelOptions {
  std::string phrase = "hello from the scripted model";
  double no_speech = 0.1;   // probability at the start of every window
  double confidence = 0.9;  // of each phrase token; at least 0.1
  std::vector<std::string> prompts;
  std::int32_t n_vocab = 51864;  // 51865 for a multilingual file
  std::string shape = "mini";    // "tiny", "base" or "small" cost what such a model costs
  int ftype = 0;                 // the matrices' storage: 0 f32, 1 f16, 9 q5_1 ...
};

struct ScriptedModel {
  std::filesystem::path path;
  std::string text;     // what one window says: " " + the phrase, trimmed
  double duration = 0;  // of the window's segment, in seconds
};

// Writes `dir`/`name` (a model file) and its description beside it.
Result<ScriptedModel> make_scripted_model(
    const std::filesystem::path& dir, const std::string& name, const ScriptedModelOptions& options
);

}  // namespace tovrin::speech_testing
