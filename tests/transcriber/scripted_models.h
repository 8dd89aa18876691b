#pragma once
// The scripted speech models of the transcriber's tests and benchmark,
// written once per test run into one folder as the program finds them
// (ggml-{name}.bin, with the description make_model.py writes beside each).
//
// Every model knows the transcriber's prompt (and, as every scripted model,
// the empty one of the windows after the first that is kept).

#include <filesystem>
#include <string>

#include "common/result.h"

namespace tovrin::transcriber_testing {

// Says "hello from the scripted model" with a no-speech probability of 0.1.
inline constexpr const char* kSpeechModel = "speech";
// The same phrase, 0.95 sure that nobody spoke.
inline constexpr const char* kSilenceModel = "silence";
// A phrase of about 850 characters in every 30 s window.
inline constexpr const char* kLongModel = "long";

// kSpeechModel's phrase from a q5_1 file, whose decoding steps can run on
// 8-bit activations.
inline constexpr const char* kQuantisedModel = "speech-q5_1";

// Says a question, so a reasoner behind the transcriber answers it.
inline constexpr const char* kQuestionModel = "question";

// Writes the models into `dir`.
Status write_models(const std::filesystem::path& dir);

// What one window of that model says (the description's "text", trimmed).
std::string model_text(const std::filesystem::path& dir, const std::string& name);

}  // namespace tovrin::transcriber_testing
