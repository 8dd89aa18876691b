#pragma once
// A small but complete model file (width 4, one layer each side, the real
// vocabulary size) and the byte offsets of its parts, for the loader's
// tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sidecars/tovrin/speech/model_file.h"

namespace tovrin::speech {

struct SmallModel {
  HyperParameters hyper;
  std::vector<float> filters;
  std::vector<std::string> vocabulary;
  std::vector<std::pair<TensorLayout, std::vector<float>>> tensors;

  explicit SmallModel(std::int32_t ftype = 0)
      : SmallModel(HyperParameters{51864, 1500, 4, 1, 1, 8, 4, 1, 1, 2, ftype}) {}

  explicit SmallModel(const HyperParameters& h) {
    hyper = h;
    filters.assign(static_cast<std::size_t>(hyper.n_mels) * kFftBins, 0.25f);
    for (int b = 0; b < 256; ++b) vocabulary.emplace_back(1, static_cast<char>(b));
    float next = 0;
    for (TensorLayout& layout : expected_tensors(hyper)) {
      std::size_t count = 1;
      for (std::int64_t d : layout.shape) count *= static_cast<std::size_t>(d);
      std::vector<float> values(count);
      // Values f16 holds exactly, so both storages read back the same.
      for (float& v : values) v = static_cast<float>(static_cast<int>(next++) % 64 - 32) * 0.125f;
      tensors.emplace_back(std::move(layout), std::move(values));
    }
  }

  std::vector<std::pair<TensorLayout, const float*>> layouts() const {
    std::vector<std::pair<TensorLayout, const float*>> out;
    for (const auto& [layout, values] : tensors) out.emplace_back(layout, values.data());
    return out;
  }

  std::map<std::string, Tensor, std::less<>> tensor_map() const {
    std::map<std::string, Tensor, std::less<>> out;
    for (const auto& [layout, values] : tensors) out[layout.name] = Tensor{layout.shape, values, {}, 0, {}};
    return out;
  }

  void write(const std::filesystem::path& path) const {
    if (auto written = write_model_file(path, hyper, filters, vocabulary, layouts()); !written)
      throw std::runtime_error(written.error());
  }

  // Offsets of the parts in the written file.
  static constexpr std::size_t kHyperAt = 4;
  static constexpr std::size_t kFiltersAt = 48;
  std::size_t vocabulary_at() const { return kFiltersAt + 8 + filters.size() * 4; }
  std::size_t tensors_at() const {
    std::size_t at = vocabulary_at() + 4;
    for (const std::string& token : vocabulary) at += 4 + token.size();
    return at;
  }
  // Where a tensor's header starts (f32 storage).
  std::size_t tensor_at(const std::string& name) const {
    std::size_t at = tensors_at();
    for (const auto& [layout, values] : tensors) {
      if (layout.name == name) break;
      at += 12 + 4 * layout.shape.size() + layout.name.size() + 4 * values.size();
    }
    return at;
  }
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void put_int32(std::string& bytes, std::size_t at, std::int32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

}  // namespace tovrin::speech
