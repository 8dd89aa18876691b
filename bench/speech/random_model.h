#pragma once
// Random models of the published shapes for the benchmarks, written in the
// storage a file's ftype names (1 f16 as users download them, or a block
// format of quant.h). The same seed for every storage of a shape, so
// storages differ in their form alone. The weights are random, so the
// decoder never ends a window by itself: a benchmark caps its tokens.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sidecars/tovrin/speech/transcribe.h"

namespace tovrin::speech_bench {

inline void write_random_model(
    const std::filesystem::path& path, int width, int heads, int layers, std::int32_t ftype = 1
) {
  using namespace tovrin::speech;
  HyperParameters h{51864, 1500, width, heads, layers, 448, width, heads, layers, 80, ftype};
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> filters(static_cast<std::size_t>(h.n_mels) * kFftBins);
  for (float& f : filters) f = std::abs(normal(rng)) * 0.01f;
  // 256 single bytes, then fillers no merge can produce.
  std::vector<std::string> vocabulary;
  for (int b = 0; b < 256; ++b) vocabulary.emplace_back(1, static_cast<char>(b));
  for (int i = 0; vocabulary.size() < 50256; ++i)
    vocabulary.push_back(std::string("\xf8\xf8") + static_cast<char>(i >> 8) + static_cast<char>(i & 0xff));
  std::vector<std::vector<float>> storage;
  std::vector<std::pair<TensorLayout, const float*>> tensors;
  for (TensorLayout& layout : expected_tensors(h)) {
    std::size_t count = 1;
    for (std::int64_t d : layout.shape) count *= static_cast<std::size_t>(d);
    const float scale = layout.shape.size() >= 2 ? 1.0f / std::sqrt(static_cast<float>(layout.shape.back())) : 0.1f;
    std::vector<float>& values = storage.emplace_back(count);
    for (float& v : values) v = normal(rng) * scale;
    if (layout.name.ends_with("ln.weight") || layout.name.ends_with("ln_post.weight"))
      for (float& v : values) v += 1.0f;
    tensors.emplace_back(std::move(layout), values.data());
  }
  if (auto written = write_model_file(path, h, filters, vocabulary, tensors); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    std::exit(1);
  }
}

}  // namespace tovrin::speech_bench
