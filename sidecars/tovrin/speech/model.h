#pragma once
// The Whisper network over a loaded model file.
//
// Encoder: two kernel-3 convolutions (the second with stride 2) with erf
// GELU, the stored positions, pre-LayerNorm blocks, a final LayerNorm.
// Decoder: learned positions, causal self-attention with a key/value
// cache, cross-attention on the window's audio features (their keys and
// values computed once per window), logits on the tied token embedding.
// q and k are each scaled by head_dim^-1/4, as the reference does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"
#include "sidecars/tovrin/speech/compute.h"
#include "sidecars/tovrin/speech/model_file.h"
#include "sidecars/tovrin/speech/packed.h"
#include "sidecars/tovrin/speech/quant.h"
#include "sidecars/tovrin/speech/tokenizer.h"

namespace tovrin::speech {

struct Linear {
  const float* weight = nullptr;  // [out][in]
  const float* bias = nullptr;    // [out] or none
  int out = 0;
  int in = 0;
  BlockMatrix blocks;                     // a quantised file's weight, in place of `weight`
  const std::uint16_t* halves = nullptr;  // an f16 file's decoder weight, in place of `weight`
  // Where the packed kernel runs: the weight as packed_product reads it
  // (W^T, laid out when the model loads), in place of `weight`.
  PackedMatrix packed;
};

struct Norm {
  const float* weight = nullptr;
  const float* bias = nullptr;
};

struct AttentionWeights {
  Linear query, key, value, out;
  Norm norm;
};

struct BlockWeights {
  AttentionWeights attention;
  AttentionWeights cross;  // decoder only
  Norm mlp_norm;
  Linear mlp_up, mlp_down;
};

class Model {
 public:
  // `threads` convert the weights while loading.
  static Result<std::unique_ptr<Model>> load(const std::filesystem::path& path, int threads = 1);
  explicit Model(ModelFile file);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const HyperParameters& hyper() const { return file_.hyper; }
  const SpecialTokens& specials() const { return file_.specials; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  std::span<const float> mel_filters() const { return file_.mel_filters; }

  // Weights, pointing into the file's tensors.
  const float* conv1_weight = nullptr;
  const float* conv1_bias = nullptr;
  const float* conv2_weight = nullptr;
  const float* conv2_bias = nullptr;
  // The convolutions' weights as [n][in * 3] matrices laid out for
  // packed_product, in place of conv1_weight and conv2_weight, where the
  // packed kernel runs.
  PackedMatrix conv1_packed, conv2_packed;
  const float* audio_positions = nullptr;
  std::vector<BlockWeights> encoder_blocks;
  Norm encoder_norm;
  // An f16 file's embedding stays f16 where the processor converts f16
  // itself (token_embedding is then null); elsewhere it is f32.
  const float* token_embedding = nullptr;
  const std::uint16_t* token_embedding_f16 = nullptr;
  BlockMatrix token_embedding_blocks;  // a quantised file's, in place of both
  const float* text_positions = nullptr;
  std::vector<BlockWeights> decoder_blocks;
  Norm decoder_norm;

 private:
  // The encoder's matrices (and the cross-attention's keys and values) laid
  // out for packed_product.
  void pack_weights();

  ModelFile file_;
  Tokenizer tokenizer_;
  std::vector<float> embedding_f32_;             // an f16 embedding where f16 needs converting by hand
  std::vector<std::vector<float>> weights_f32_;  // f16 decoder weights, likewise
};

// Asked between the encoder's layers (and the transcription's decoding
// steps): true gives the audio up, so that more urgent audio need not wait
// for the rest of a window.
using StopCheck = std::function<bool()>;

// Audio features of one 3000-frame window: [kAudioContext][n_audio_state].
// `mel` points at the window's first frame of a [n_mels][stride] array.
// When `stop` answers true before a layer the pass is given up and nothing
// is returned.
std::vector<float> encode(
    const Model& model, Compute& compute, const float* mel, std::int64_t stride, const StopCheck& stop = {}
);

// Decoding state for one window.
class Decoder {
 public:
  Decoder(const Model& model, Compute& compute, std::span<const float> audio_features);

  // Feeds tokens at the next positions and answers their logits:
  // [rows][n_vocab], every new position when all_positions is set, else
  // only the last one. Fails when the text context would overflow.
  Result<std::vector<float>> feed(std::span<const std::int32_t> tokens, bool all_positions);
  // The same with logits for the listed new positions only (indices into
  // `tokens`, in the order given).
  Result<std::vector<float>> feed_rows(std::span<const std::int32_t> tokens, std::span<const std::int64_t> rows);
  std::int64_t position() const { return offset_; }

 private:
  const Model& model_;
  Compute& compute_;
  std::int64_t offset_ = 0;
  // Rows are written before they are read, so the memory is not cleared.
  std::vector<Compute::Buffer> self_keys_, self_values_;  // [n_text_ctx][n] per layer
  // Per layer, one head after the other: [heads][kAudioContext][head_dim],
  // so that each head's attention reads one stretch of memory.
  std::vector<Compute::Buffer> cross_keys_, cross_values_;
  // Where the packed kernel runs and a head is one panel wide: the
  // floats of one head's keys laid out for packed_product (cross_keys_
  // then holds them so, a head after the other); else 0.
  std::int64_t cross_packed_ = 0;
};

}  // namespace tovrin::speech
