#include "sidecars/tovrin/speech/model.h"

#include <algorithm>
#include <cmath>

namespace tovrin::speech {
namespace {

const float* values(const ModelFile& file, const std::string& name) { return file.tensor(name).values.data(); }

Norm norm(const ModelFile& file, const std::string& prefix) {
  return {values(file, prefix + ".weight"), values(file, prefix + ".bias")};
}

Linear linear_weights(const ModelFile& file, const std::string& prefix, bool bias) {
  const Tensor& w = file.tensor(prefix + ".weight");
  return {w.values.data(), bias ? values(file, prefix + ".bias") : nullptr, static_cast<int>(w.shape[0]),
          static_cast<int>(w.shape[1])};
}

AttentionWeights attention_weights(const ModelFile& file, const std::string& prefix) {
  return {linear_weights(file, prefix + ".query", true), linear_weights(file, prefix + ".key", false),
          linear_weights(file, prefix + ".value", true), linear_weights(file, prefix + ".out", true),
          norm(file, prefix + "_ln")};
}

BlockWeights block_weights(const ModelFile& file, const std::string& prefix, bool cross) {
  BlockWeights b;
  b.attention = attention_weights(file, prefix + ".attn");
  if (cross) b.cross = attention_weights(file, prefix + ".cross_attn");
  b.mlp_norm = norm(file, prefix + ".mlp_ln");
  b.mlp_up = linear_weights(file, prefix + ".mlp.0", true);
  b.mlp_down = linear_weights(file, prefix + ".mlp.2", true);
  return b;
}

// y[rows][out] = x[rows][in] W^T + b
void linear(Compute& c, const float* x, std::int64_t rows, const Linear& l, float* y) {
  c.gemm(false, true, static_cast<int>(rows), l.out, l.in, 1.0f, x, l.in, l.weight, l.in, 0.0f, y, l.out);
  if (l.bias) add_bias(c, y, rows, l.out, l.bias);
}

void add_into(Compute& c, float* x, const float* y, std::int64_t count) {
  c.parallel_for(count, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) x[i] += y[i];
  });
}

// out[tq][n] = softmax(q k^T / sqrt(head_dim)) v, head by head; keys and
// values hold `tk` rows of width n. With causal_offset >= 0, query row r
// sees keys up to causal_offset + r.
void attend(Compute& c, const float* q, std::int64_t tq, const float* k, const float* v, std::int64_t tk, int n,
            int heads, std::int64_t causal_offset, float* out, std::vector<float>& scores) {
  const int hd = n / heads;
  scores.resize(static_cast<std::size_t>(tq * tk));
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  for (int h = 0; h < heads; ++h) {
    c.gemm(false, true, static_cast<int>(tq), static_cast<int>(tk), hd, scale, q + h * hd, n, k + h * hd, n, 0.0f,
           scores.data(), static_cast<int>(tk));
    softmax_rows(c, scores.data(), tq, tk, tk, causal_offset);
    c.gemm(false, false, static_cast<int>(tq), hd, static_cast<int>(tk), 1.0f, scores.data(), static_cast<int>(tk),
           v + h * hd, n, 0.0f, out + h * hd, n);
  }
}

// x += mlp(LayerNorm(x))
void feed_forward(Compute& c, const BlockWeights& b, float* x, std::int64_t rows, int n, std::vector<float>& h,
                  std::vector<float>& up, std::vector<float>& down) {
  h.resize(static_cast<std::size_t>(rows * n));
  up.resize(static_cast<std::size_t>(rows * b.mlp_up.out));
  down.resize(static_cast<std::size_t>(rows * n));
  layer_norm(c, x, h.data(), rows, n, b.mlp_norm.weight, b.mlp_norm.bias);
  c.gemm(false, true, static_cast<int>(rows), b.mlp_up.out, n, 1.0f, h.data(), n, b.mlp_up.weight, n, 0.0f,
         up.data(), b.mlp_up.out);
  add_bias_gelu(c, up.data(), rows, b.mlp_up.out, b.mlp_up.bias);
  linear(c, up.data(), rows, b.mlp_down, down.data());
  add_into(c, x, down.data(), rows * n);
}

// cols[t][i * 3 + j] = in[(stride_t * t + j - 1)][i] for a kernel-3
// convolution with one zero of padding on each side; `at(frame, channel)`
// reads the input.
template <typename At>
void unfold(Compute& c, std::int64_t out_frames, std::int64_t in_frames, int channels, int stride_t, At at,
            std::vector<float>& cols) {
  cols.resize(static_cast<std::size_t>(out_frames * channels * 3));
  c.parallel_for(out_frames, channels * 3, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      float* row = cols.data() + t * channels * 3;
      for (int i = 0; i < channels; ++i)
        for (int j = 0; j < 3; ++j) {
          const std::int64_t f = stride_t * t + j - 1;
          row[i * 3 + j] = f >= 0 && f < in_frames ? at(f, i) : 0.0f;
        }
    }
  });
}

}  // namespace

Result<std::unique_ptr<Model>> Model::load(const std::filesystem::path& path) {
  ModelFile file = TRY(ModelFile::load(path));
  return std::make_unique<Model>(std::move(file));
}

Model::Model(ModelFile file) : file_(std::move(file)), tokenizer_(file_.vocabulary, file_.specials) {
  const HyperParameters& h = file_.hyper;
  conv1_weight = values(file_, "encoder.conv1.weight");
  conv1_bias = values(file_, "encoder.conv1.bias");
  conv2_weight = values(file_, "encoder.conv2.weight");
  conv2_bias = values(file_, "encoder.conv2.bias");
  audio_positions = values(file_, "encoder.positional_embedding");
  for (int i = 0; i < h.n_audio_layer; ++i)
    encoder_blocks.push_back(block_weights(file_, "encoder.blocks." + std::to_string(i), false));
  encoder_norm = norm(file_, "encoder.ln_post");
  token_embedding = values(file_, "decoder.token_embedding.weight");
  if (const Tensor& e = file_.tensor("decoder.token_embedding.weight"); !e.halves.empty())
    token_embedding_f16 = e.halves.data();
  text_positions = values(file_, "decoder.positional_embedding");
  for (int i = 0; i < h.n_text_layer; ++i)
    decoder_blocks.push_back(block_weights(file_, "decoder.blocks." + std::to_string(i), true));
  decoder_norm = norm(file_, "decoder.ln");
}

std::vector<float> encode(const Model& model, Compute& c, const float* mel, std::int64_t stride) {
  const HyperParameters& hp = model.hyper();
  const int n = hp.n_audio_state;
  const int mels = hp.n_mels;
  const std::int64_t t1 = kWindowFrames;
  const std::int64_t t2 = kAudioContext;
  std::vector<float> cols;
  unfold(c, t1, t1, mels, 1, [&](std::int64_t f, int i) { return mel[i * stride + f]; }, cols);
  std::vector<float> h1(static_cast<std::size_t>(t1 * n));
  c.gemm(false, true, static_cast<int>(t1), n, mels * 3, 1.0f, cols.data(), mels * 3, model.conv1_weight, mels * 3,
         0.0f, h1.data(), n);
  add_bias_gelu(c, h1.data(), t1, n, model.conv1_bias);
  unfold(c, t2, t1, n, 2, [&](std::int64_t f, int i) { return h1[static_cast<std::size_t>(f * n + i)]; }, cols);
  std::vector<float> x(static_cast<std::size_t>(t2 * n));
  c.gemm(false, true, static_cast<int>(t2), n, n * 3, 1.0f, cols.data(), n * 3, model.conv2_weight, n * 3, 0.0f,
         x.data(), n);
  add_bias_gelu(c, x.data(), t2, n, model.conv2_bias);
  add_into(c, x.data(), model.audio_positions, t2 * n);
  h1 = {};
  cols = {};

  std::vector<float> h(x.size()), q(x.size()), k(x.size()), v(x.size()), a(x.size()), up, down, scores;
  for (const BlockWeights& b : model.encoder_blocks) {
    layer_norm(c, x.data(), h.data(), t2, n, b.attention.norm.weight, b.attention.norm.bias);
    linear(c, h.data(), t2, b.attention.query, q.data());
    linear(c, h.data(), t2, b.attention.key, k.data());
    linear(c, h.data(), t2, b.attention.value, v.data());
    attend(c, q.data(), t2, k.data(), v.data(), t2, n, hp.n_audio_head, -1, a.data(), scores);
    linear(c, a.data(), t2, b.attention.out, h.data());
    add_into(c, x.data(), h.data(), t2 * n);
    feed_forward(c, b, x.data(), t2, n, h, up, down);
  }
  layer_norm(c, x.data(), h.data(), t2, n, model.encoder_norm.weight, model.encoder_norm.bias);
  return h;
}

Decoder::Decoder(const Model& model, Compute& compute, std::span<const float> audio_features)
    : model_(model), compute_(compute) {
  const HyperParameters& hp = model.hyper();
  const std::size_t n = static_cast<std::size_t>(hp.n_text_state);
  for (const BlockWeights& b : model.decoder_blocks) {
    self_keys_.emplace_back(static_cast<std::size_t>(hp.n_text_ctx) * n);
    self_values_.emplace_back(static_cast<std::size_t>(hp.n_text_ctx) * n);
    std::vector<float>& keys = cross_keys_.emplace_back(static_cast<std::size_t>(kAudioContext) * n);
    std::vector<float>& vals = cross_values_.emplace_back(static_cast<std::size_t>(kAudioContext) * n);
    linear(compute, audio_features.data(), kAudioContext, b.cross.key, keys.data());
    linear(compute, audio_features.data(), kAudioContext, b.cross.value, vals.data());
  }
}

Result<std::vector<float>> Decoder::feed(std::span<const std::int32_t> tokens, bool all_positions) {
  std::vector<std::int64_t> rows;
  for (std::int64_t r = all_positions ? 0 : static_cast<std::int64_t>(tokens.size()) - 1;
       r < static_cast<std::int64_t>(tokens.size()); ++r)
    rows.push_back(r);
  return feed_rows(tokens, rows);
}

Result<std::vector<float>> Decoder::feed_rows(std::span<const std::int32_t> tokens,
                                             std::span<const std::int64_t> wanted) {
  const HyperParameters& hp = model_.hyper();
  const int n = hp.n_text_state;
  const auto t = static_cast<std::int64_t>(tokens.size());
  if (t == 0) return fail("no tokens to decode");
  for (std::int64_t row : wanted)
    if (row < 0 || row >= t) return fail("no position " + std::to_string(row) + " among the tokens fed");
  if (offset_ + t > hp.n_text_ctx)
    return fail("decoding past the text context of " + std::to_string(hp.n_text_ctx) + " tokens");
  for (std::int32_t id : tokens)
    if (id < 0 || id >= hp.n_vocab) return fail("token id " + std::to_string(id) + " is outside the vocabulary");
  Compute& c = compute_;
  std::vector<float> x(static_cast<std::size_t>(t * n));
  for (std::int64_t r = 0; r < t; ++r) {
    const float* e = model_.token_embedding + static_cast<std::int64_t>(tokens[static_cast<std::size_t>(r)]) * n;
    const float* p = model_.text_positions + (offset_ + r) * n;
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(r * n + i)] = e[i] + p[i];
  }
  std::vector<float> h(x.size()), q(x.size()), a(x.size()), up, down, scores;
  for (std::size_t l = 0; l < model_.decoder_blocks.size(); ++l) {
    const BlockWeights& b = model_.decoder_blocks[l];
    float* keys = self_keys_[l].data();
    float* vals = self_values_[l].data();
    layer_norm(c, x.data(), h.data(), t, n, b.attention.norm.weight, b.attention.norm.bias);
    linear(c, h.data(), t, b.attention.query, q.data());
    linear(c, h.data(), t, b.attention.key, keys + offset_ * n);
    linear(c, h.data(), t, b.attention.value, vals + offset_ * n);
    attend(c, q.data(), t, keys, vals, offset_ + t, n, hp.n_text_head, offset_, a.data(), scores);
    linear(c, a.data(), t, b.attention.out, h.data());
    add_into(c, x.data(), h.data(), t * n);

    layer_norm(c, x.data(), h.data(), t, n, b.cross.norm.weight, b.cross.norm.bias);
    linear(c, h.data(), t, b.cross.query, q.data());
    attend(c, q.data(), t, cross_keys_[l].data(), cross_values_[l].data(), kAudioContext, n, hp.n_text_head, -1,
           a.data(), scores);
    linear(c, a.data(), t, b.cross.out, h.data());
    add_into(c, x.data(), h.data(), t * n);
    feed_forward(c, b, x.data(), t, n, h, up, down);
  }
  offset_ += t;
  const auto rows = static_cast<std::int64_t>(wanted.size());
  std::vector<float> picked(static_cast<std::size_t>(rows * n));
  for (std::int64_t i = 0; i < rows; ++i)
    std::copy_n(x.data() + wanted[static_cast<std::size_t>(i)] * n, n, picked.data() + i * n);
  h.resize(picked.size());  // a position may be asked for twice
  layer_norm(c, picked.data(), h.data(), rows, n, model_.decoder_norm.weight, model_.decoder_norm.bias);
  std::vector<float> logits(static_cast<std::size_t>(rows * hp.n_vocab));
  if (rows == 1 && model_.token_embedding_f16 && f16_dot_supported())
    f16_dot_rows(c, model_.token_embedding_f16, hp.n_vocab, n, h.data(), logits.data());
  else
    c.gemm(false, true, static_cast<int>(rows), hp.n_vocab, n, 1.0f, h.data(), n, model_.token_embedding, n, 0.0f,
           logits.data(), hp.n_vocab);
  return logits;
}

}  // namespace tovrin::speech
