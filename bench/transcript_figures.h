#pragma once
// What the benchmarks of a live session share: a speech model that knows the
// transcriber's prompt and says one phrase at the cost of a real model's
// shape, and the figures made of the delays they measure.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "sidecars/tovrin/runner/runner.h"
#include "speech/scripted_model.h"

namespace tovrin::bench {

// Writes `file` into `folder` (created): a model of `shape` stored as
// `ftype` (0 f32, 1 f16, 9 q5_1) saying `phrase` in every window.
inline Status write_transcriber_model(
    const std::filesystem::path& folder, const std::string& file, const std::string& phrase, std::string shape = "tiny",
    int ftype = 0
) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot create " + folder.string() + ": " + error.message());
  speech_testing::ScriptedModelOptions options;
  options.shape = std::move(shape);
  options.ftype = ftype;
  options.prompts = {std::string(sidecar::runner::kTechnicalPrompt)};
  options.phrase = phrase;
  TRY(speech_testing::make_scripted_model(folder, file, options));
  return {};
}

// The value below which a share `p` (0 to 1) of `values` lies; 0 for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace tovrin::bench
