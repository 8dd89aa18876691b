#pragma once
// What the speech benches share: the published shapes they build random
// models of, the prompt and audio a transcriber would be given, and this
// process's resident memory.
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sidecars/tovrin/speech/transcribe.h"

namespace tovrin::speech_bench {

// A session's prompt of domain words, as the transcriber passes it.
inline constexpr char kPrompt[] =
    "Technical interview about enterprise GenAI, LLMOps, vLLM, LiteLLM, RAG, Kubernetes, OpenShift, CUDA, tensor "
    "parallelism, KV cache, LoRA, QLoRA, model evaluation, AI security, observability, Helm, Argo CD and SAP.";

// The published model shapes, smallest first.
struct Shape {
  const char* name;
  int width, heads, layers;
};
inline constexpr Shape kTiny{"tiny", 384, 6, 4};
inline constexpr Shape kBase{"base", 512, 8, 6};
inline constexpr Shape kSmall{"small", 768, 12, 12};

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

// `seconds` of a voiced tone rising and falling under light noise: enough
// like speech that no window is skipped as silence.
inline std::vector<float> speech_like(double seconds) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> out(static_cast<std::size_t>(seconds * speech::kSampleRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / speech::kSampleRate;
    out[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 220 * t) * std::sin(3 * t) * std::sin(3 * t)) +
             noise(rng);
  }
  return out;
}

}  // namespace tovrin::speech_bench
