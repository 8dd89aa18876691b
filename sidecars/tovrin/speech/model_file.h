#pragma once
// The single-file ggml form of Whisper-family models that users download:
// magic, eleven hyper-parameters, the mel filter bank, the ordinary
// vocabulary and the named tensors to the end of the file.
//
// The loader trusts nothing in the file: every count, length and size is
// checked against the bytes left before anything is allocated for it, so a
// damaged or hostile file costs at most its own size in memory. Every fault
// is one message naming the file ("Speech model ggml-x.bin is invalid: ...").
// f16 tensors become f32 at load, except an f16 file's token embedding,
// which stays f16. Weight matrices in the block formats of quantised files
// (quant.h) stay in their blocks; other tensors in blocks become f32.
// Quantised types without a reader here are refused.
//
// The file is mapped and every header is checked before any weight is
// converted; then the threads convert the tensors at once, straight from
// the mapping into one block of memory, and the mapping is let go.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovrin::speech {

inline constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHop = 160;
inline constexpr int kFftBins = kFftSize / 2 + 1;
inline constexpr int kWindowFrames = 3000;  // 30 s of audio
inline constexpr int kAudioContext = kWindowFrames / 2;

struct HyperParameters {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  std::int32_t ftype = 0;  // 0 f32, 1 f16, a block format's ftype plus its version in thousands (quant.h)
};

// Ids that follow the ordinary vocabulary. They depend only on n_vocab:
// 51864 English-only, 51865 multilingual (all one higher), 51866 with 100
// languages (one more again from translate on).
struct SpecialTokens {
  std::int32_t eot = 0;
  std::int32_t sot = 0;
  std::int32_t first_language = 0;  // English
  std::int32_t translate = 0;
  std::int32_t transcribe = 0;
  std::int32_t start_of_lm = 0;
  std::int32_t start_of_previous = 0;
  std::int32_t no_speech = 0;
  std::int32_t no_timestamps = 0;
  std::int32_t timestamp_begin = 0;  // <|0.00|>, then 0.02 s steps
  bool multilingual = false;

  static std::optional<SpecialTokens> for_vocabulary(std::int32_t n_vocab);
};

struct Tensor {
  std::vector<std::int64_t> shape;  // outermost first, as the reference model has it
  std::span<const float> values;    // row-major; empty when the tensor is kept as f16
  // The stored f16 bits instead of f32 values, for the tensors
  // kept_in_f16 names: a decoding step reads each of them whole for one
  // row, and half the bytes take half the time and half the memory.
  std::span<const std::uint16_t> halves;
  // A weight matrix of a quantised file, kept in its blocks of `type`
  // (quant.h); values and halves are then empty.
  std::int32_t type = 0;
  std::span<const std::byte> blocks;
};

// The f16 tensors kept in f16: the token embedding and the decoder's
// matrices that multiply one token at a time. The cross-attention's keys
// and values are not among them (they multiply a window's 1500 rows once).
bool kept_in_f16(std::string_view name);

// One block holding every tensor's values.
struct WeightStorage {
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Free> bytes;
  std::size_t size = 0;
};

// f16 bits to f32, exactly.
float half_to_float(std::uint16_t h);

// Name and stored shape (outermost first) of every tensor a file with these
// hyper-parameters holds, in the order the public converter writes them.
struct TensorLayout {
  std::string name;
  std::vector<std::int64_t> shape;
};
std::vector<TensorLayout> expected_tensors(const HyperParameters& hyper);

// The public converter's rule: f16 files keep 1-D tensors, conv biases and
// positional embeddings in f32.
bool stored_as_f16(const TensorLayout& layout);
// The public quantiser's rule: of those, the matrices (2-D) go into blocks;
// the convolutions stay f16.
bool stored_in_blocks(const TensorLayout& layout);

struct ModelFile {
  HyperParameters hyper;
  SpecialTokens specials;
  std::vector<float> mel_filters;       // [n_mels][kFftBins]
  std::vector<std::string> vocabulary;  // ordinary tokens in id order
  std::map<std::string, Tensor, std::less<>> tensors;
  WeightStorage storage;  // what `tensors` point into

  // `threads` convert the weights.
  static Result<ModelFile> load(const std::filesystem::path& path, int threads = 1);
  const Tensor& tensor(std::string_view name) const;  // the name must exist
};

// Writes the file the public converter would write for these contents (for
// tests and benchmarks; `tensors` in expected_tensors order). With the
// ftype of a block format (quant.h, no version), the matrices are
// quantised as the public quantiser does and the file states that ftype
// with the layouts' version.
Status write_model_file(
    const std::filesystem::path& path, const HyperParameters& hyper, const std::vector<float>& mel_filters,
    const std::vector<std::string>& vocabulary, const std::vector<std::pair<TensorLayout, const float*>>& tensors
);

}  // namespace tovrin::speech
