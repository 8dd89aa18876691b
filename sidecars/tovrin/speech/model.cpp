#include "sidecars/tovrin/speech/model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrin::speech {
namespace {

// Memory each element of which is written before it is read, so not
// cleared first; kept by the pool from one pass to the next.
using Floats = Compute::Buffer;

const float* values(const ModelFile& file, const std::string& name) { return file.tensor(name).values.data(); }

Norm norm(const ModelFile& file, const std::string& prefix) {
  return {values(file, prefix + ".weight"), values(file, prefix + ".bias")};
}

BlockMatrix blocks_of(const Tensor& w) {
  if (w.blocks.empty()) return {};
  return {w.type, w.blocks.data(), static_cast<int>(w.shape[0]), static_cast<int>(w.shape[1])};
}

Linear linear_weights(const ModelFile& file, const std::string& prefix, bool bias) {
  const Tensor& w = file.tensor(prefix + ".weight");
  return {
      w.values.data(),
      bias ? values(file, prefix + ".bias") : nullptr,
      static_cast<int>(w.shape[0]),
      static_cast<int>(w.shape[1]),
      blocks_of(w),
      w.halves.empty() ? nullptr : w.halves.data(),
      {}};
}

// y[rows][out] = x[rows][in] W^T, over the pool or (no pool) on the calling
// thread. Only the decoder's matrices are kept in f16, and the decoder
// always has the pool.
void product(
    Compute* c, const float* x, std::int64_t rows, const Linear& l, float* y,
    Activations activations = Activations::exact
) {
  if (l.packed) {
    auto body = [&](std::int64_t begin, std::int64_t end) {
      packed_product(
          static_cast<int>(end - begin), x + begin * l.in, l.in, l.packed, 1.0f, 0.0f, y + begin * l.out, l.out
      );
    };
    if (c)
      c->parallel_for(rows, std::int64_t{l.in} * l.out, body);
    else
      body(0, rows);
  } else if (l.blocks)
    block_product(c, x, rows, l.blocks, y, l.out, activations);
  else if (l.halves)
    f16_dot_rows(*c, l.halves, l.out, l.in, x, rows, y);
  else if (c)
    c->gemm(false, true, static_cast<int>(rows), l.out, l.in, 1.0f, x, l.in, l.weight, l.in, 0.0f, y, l.out);
  else
    serial::gemm(false, true, static_cast<int>(rows), l.out, l.in, 1.0f, x, l.in, l.weight, l.in, 0.0f, y, l.out);
}

// Head h's rows of a weight ([hd][in], hd rows from h * hd) as a matrix of
// their own, in whichever form the weight is kept: a quantised file's rows
// are whole blocks, and a 64-wide head is one panel of a packed matrix.
Linear head_rows(const Linear& l, int h, int hd) {
  Linear head = l;
  head.out = hd;
  head.bias = nullptr;
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(h) * hd * l.in;
  if (l.blocks)
    head.blocks = {l.blocks.type, l.blocks.row(static_cast<std::int64_t>(h) * hd), hd, l.blocks.cols};
  else if (l.packed)
    head.packed = {l.packed.data + at, l.in, hd};
  else
    head.weight = l.weight + at;
  return head;
}

AttentionWeights attention_weights(const ModelFile& file, const std::string& prefix) {
  return {
      linear_weights(file, prefix + ".query", true), linear_weights(file, prefix + ".key", false),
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
void linear(
    Compute& c, const float* x, std::int64_t rows, const Linear& l, float* y,
    Activations activations = Activations::exact
) {
  product(&c, x, rows, l, y, activations);
  if (l.bias) add_bias(c, y, rows, l.out, l.bias);
}

void add_into(Compute& c, float* x, const float* y, std::int64_t count) {
  c.parallel_for(count, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) x[i] += y[i];
  });
}

// Queries per piece of attention: a piece's scores for all keys (1500 of
// them for the audio) stay in the cache between its product, softmax and
// product.
constexpr std::int64_t kAttentionRows = 64;
// Where a head's keys and values are: rows of `ld` floats, head h's from
// `head * h`. Rows of every head side by side ([tk][n]: ld n, head hd), or
// one head after the other ([heads][tk][hd]: ld hd, head tk * hd).
struct HeadLayout {
  std::int64_t ld;
  std::int64_t head;
};

// out[tq][n] = softmax(q k^T / sqrt(head_dim)) v, per head and piece of
// queries, the pieces spread over the pool (a decoding step's one query:
// its heads); keys and values hold `tk` rows. With causal_offset >= 0,
// query row r sees keys up to causal_offset + r.
//
// With `packed` (the cross-attention's, where the packed kernel runs),
// k holds each head's keys laid out for packed_product, `head` apart, and
// v each head's values as one panel ([tk][kPanelColumns]).
void attend(
    Compute& c, const float* q, std::int64_t tq, const float* k, const float* v, std::int64_t tk, int n, int heads,
    HeadLayout layout, std::int64_t causal_offset, float* out, std::int64_t packed_head = 0
) {
  const int hd = n / heads;
  const int ld = static_cast<int>(layout.ld);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const std::int64_t pieces = (tq + kAttentionRows - 1) / kAttentionRows;
  std::vector<Floats> scratch(static_cast<std::size_t>(c.threads()));
  auto piece = [&](std::int64_t task, int worker) {
    const std::int64_t from = task / heads * kAttentionRows;
    const int h = static_cast<int>(task % heads);
    const std::int64_t rows = std::min(kAttentionRows, tq - from);
    // Keys past the last row's causal limit would only get weight 0.
    const std::int64_t keys = causal_offset < 0 ? tk : std::min(tk, causal_offset + from + rows);
    Floats& scores = scratch[static_cast<std::size_t>(worker)];
    if (!scores) scores = c.buffer(static_cast<std::size_t>(kAttentionRows * tk));
    if (packed_head > 0)
      packed_product(
          static_cast<int>(rows), q + from * n + h * hd, n, {k + h * packed_head, hd, static_cast<int>(keys)}, scale,
          0.0f, scores.get(), keys
      );
    else
      serial::gemm(
          false, true, static_cast<int>(rows), static_cast<int>(keys), hd, scale, q + from * n + h * hd, n,
          k + h * layout.head, ld, 0.0f, scores.get(), static_cast<int>(keys)
      );
    serial::softmax_rows(scores.get(), rows, keys, keys, causal_offset < 0 ? -1 : causal_offset + from);
    if (packed_head > 0)
      packed_product(
          static_cast<int>(rows), scores.get(), keys, {v + h * layout.head, static_cast<int>(keys), hd}, 1.0f, 0.0f,
          out + from * n + h * hd, n
      );
    else
      serial::gemm(
          false, false, static_cast<int>(rows), hd, static_cast<int>(keys), 1.0f, scores.get(), static_cast<int>(keys),
          v + h * layout.head, ld, 0.0f, out + from * n + h * hd, n
      );
  };
  if (c.threads() == 1 || static_cast<double>(tq) * static_cast<double>(tk) * n < c.min_parallel_attention()) {
    for (std::int64_t task = 0; task < pieces * heads; ++task) piece(task, 0);
    return;
  }
  c.run_tasks(pieces * heads, piece);
}

// x += mlp(LayerNorm(x))
void feed_forward(
    Compute& c, const BlockWeights& b, float* x, std::int64_t rows, int n, std::vector<float>& h,
    std::vector<float>& up, std::vector<float>& down, Activations activations
) {
  h.resize(static_cast<std::size_t>(rows * n));
  up.resize(static_cast<std::size_t>(rows * b.mlp_up.out));
  down.resize(static_cast<std::size_t>(rows * n));
  layer_norm(c, x, h.data(), rows, n, b.mlp_norm.weight, b.mlp_norm.bias);
  product(&c, h.data(), rows, b.mlp_up, up.data(), activations);
  add_bias_gelu(c, up.data(), rows, b.mlp_up.out, b.mlp_up.bias);
  linear(c, up.data(), rows, b.mlp_down, down.data(), activations);
  add_into(c, x, down.data(), rows * n);
}

}  // namespace

Result<std::unique_ptr<Model>> Model::load(const std::filesystem::path& path, int threads) {
  ModelFile file = TRY(ModelFile::load(path, threads));
  return std::make_unique<Model>(std::move(file));
}

Model::Model(ModelFile file) : file_(std::move(file)), tokenizer_(file_.vocabulary, file_.specials) {
  // The tokenizer holds its own copy: a quantised tiny model's weights are
  // only some 25 MB, and the file's list of 50,000 tokens would add a tenth.
  std::vector<std::string>().swap(file_.vocabulary);
  const HyperParameters& h = file_.hyper;
  conv1_weight = values(file_, "encoder.conv1.weight");
  conv1_bias = values(file_, "encoder.conv1.bias");
  conv2_weight = values(file_, "encoder.conv2.weight");
  conv2_bias = values(file_, "encoder.conv2.bias");
  audio_positions = values(file_, "encoder.positional_embedding");
  for (int i = 0; i < h.n_audio_layer; ++i)
    encoder_blocks.push_back(block_weights(file_, "encoder.blocks." + std::to_string(i), false));
  encoder_norm = norm(file_, "encoder.ln_post");
  if (const Tensor& e = file_.tensor("decoder.token_embedding.weight"); !e.blocks.empty()) {
    token_embedding_blocks = blocks_of(e);
  } else if (e.halves.empty()) {
    token_embedding = e.values.data();
  } else if (f16_dot_supported()) {
    token_embedding_f16 = e.halves.data();
  } else {
    embedding_f32_.resize(e.halves.size());
    std::transform(e.halves.begin(), e.halves.end(), embedding_f32_.begin(), half_to_float);
    token_embedding = embedding_f32_.data();
  }
  text_positions = values(file_, "decoder.positional_embedding");
  for (int i = 0; i < h.n_text_layer; ++i)
    decoder_blocks.push_back(block_weights(file_, "decoder.blocks." + std::to_string(i), true));
  if (!f16_dot_supported())
    for (BlockWeights& b : decoder_blocks)
      for (Linear* l :
           {&b.attention.query, &b.attention.key, &b.attention.value, &b.attention.out, &b.cross.query, &b.cross.out,
            &b.mlp_up, &b.mlp_down}) {
        if (!l->halves) continue;
        std::vector<float>& converted = weights_f32_.emplace_back(static_cast<std::size_t>(l->out) * l->in);
        std::transform(l->halves, l->halves + converted.size(), converted.begin(), half_to_float);
        l->weight = converted.data();
        l->halves = nullptr;
      }
  decoder_norm = norm(file_, "decoder.ln");
  if (packed_products_supported()) pack_weights();
}

void Model::pack_weights() {
  // The values are this model's own copy of the file's (ModelFile's
  // storage, not the mapping), so they are laid out again where they lie:
  // a whole number of panels takes exactly the matrix's floats, and panel
  // p takes the place of the rows it is made of, so only those rows need
  // copying aside first.
  std::vector<float> rows;
  auto pack = [&](const float*& weight, int out, int in, PackedMatrix& into) {
    if (!weight || out % kPanelColumns != 0) return;
    auto* at = const_cast<float*>(weight);
    const std::ptrdiff_t panel = std::ptrdiff_t{kPanelColumns} * in;
    for (int p = 0; p < out / kPanelColumns; ++p) {
      rows.assign(at + p * panel, at + (p + 1) * panel);
      pack_transposed(rows.data(), in, kPanelColumns, in, at + p * panel);
    }
    into = {at, in, out};
    weight = nullptr;
  };
  const int n = file_.hyper.n_audio_state;
  pack(conv1_weight, n, file_.hyper.n_mels * 3, conv1_packed);
  pack(conv2_weight, n, n * 3, conv2_packed);
  for (BlockWeights& b : encoder_blocks)
    for (Linear* l :
         {&b.attention.query, &b.attention.key, &b.attention.value, &b.attention.out, &b.mlp_up, &b.mlp_down})
      pack(l->weight, l->out, l->in, l->packed);
  // The decoder's cross-attention keys and values multiply a window's
  // 1500 positions once a window, a head at a time.
  for (BlockWeights& b : decoder_blocks)
    for (Linear* l : {&b.cross.key, &b.cross.value})
      if (file_.hyper.n_text_state / file_.hyper.n_text_head == kPanelColumns)
        pack(l->weight, l->out, l->in, l->packed);
}

namespace {

// The encoder runs in blocks of audio positions: one task takes a block
// through attention, the MLP and the next layer's projections while its
// rows stay in the cache, and a layer waits for the others only where it
// needs every position's keys and values. Attention goes through a block's
// queries in smaller pieces, so that a piece's scores for all 1500 keys
// stay in the cache between its product, softmax and product.
constexpr std::int64_t kEncoderRows = 128;
// One thread has no other to wait for: it takes larger blocks, so that
// BLAS (where the packed kernel does not run) copies each layer's weights
// into its own layout a third as often; the packed kernel too is a little
// faster so (AVX-512, tiny shape, 250 against 260 ms a pass).
constexpr std::int64_t kEncoderRowsAlone = 384;

std::int64_t rows_per_block(const Compute& c) { return c.threads() == 1 ? kEncoderRowsAlone : kEncoderRows; }

std::int64_t blocks_of(std::int64_t rows, std::int64_t per_block) { return (rows + per_block - 1) / per_block; }

// Block `task` of `total` positions: [first, first + rows). The blocks are
// all of one size (the last a few rows shorter at most), 12 of 125 for
// the audio, so that the threads end a layer together instead of one
// waiting for the other's short last block.
std::pair<std::int64_t, std::int64_t> block_rows(std::int64_t task, std::int64_t total, std::int64_t per_block) {
  const std::int64_t blocks = blocks_of(total, per_block);
  const std::int64_t size = (total + blocks - 1) / blocks;
  const std::int64_t first = task * size;
  return {first, std::min(size, total - first)};
}

// One worker's scratch memory, sized for a block.
struct EncoderScratch {
  Floats h, a, out, up, scores, cols;
};

struct EncoderState {
  int n = 0;
  int heads = 0;
  Floats x, q, k, v, k_next, v_next;
  std::vector<EncoderScratch> scratch;
  // Where packed_product runs: the layer's keys and values laid out for
  // it, each head's after the other's, once for all blocks of positions.
  Floats keys, values;
  std::int64_t keys_per_head = 0, values_per_head = 0;
};

// Lays the layer's keys (s.k) and values (s.v) out for packed_product, a
// head's a task.
void pack_keys_values(Compute& c, EncoderState& s) {
  const int hd = s.n / s.heads;
  c.parallel_for(
      std::int64_t{s.heads} * 2, std::int64_t{kAudioContext} * hd,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
          const std::int64_t h = task / 2;
          if (task % 2 == 0)
            pack_transposed(s.k.get() + h * hd, s.n, kAudioContext, hd, s.keys.get() + h * s.keys_per_head);
          else
            pack_rows(s.v.get() + h * hd, s.n, kAudioContext, hd, s.values.get() + h * s.values_per_head);
        }
      }
  );
}

// q, k and v (into k_next, v_next) of `rows` positions from `first`.
void project(EncoderState& s, const BlockWeights& b, std::int64_t first, std::int64_t rows, EncoderScratch& w) {
  const int n = s.n;
  const std::int64_t at = first * n;
  serial::layer_norm(s.x.get() + at, w.h.get(), rows, n, b.attention.norm.weight, b.attention.norm.bias);
  product(nullptr, w.h.get(), rows, b.attention.query, s.q.get() + at);
  serial::add_bias(s.q.get() + at, rows, n, b.attention.query.bias);
  product(nullptr, w.h.get(), rows, b.attention.key, s.k_next.get() + at);
  product(nullptr, w.h.get(), rows, b.attention.value, s.v_next.get() + at);
  serial::add_bias(s.v_next.get() + at, rows, n, b.attention.value.bias);
}

// Attention, its output projection and the MLP for `rows` positions from
// `first`, each added into x.
void attend_and_mlp(EncoderState& s, const BlockWeights& b, std::int64_t first, std::int64_t rows, EncoderScratch& w) {
  const int n = s.n;
  const int hd = n / s.heads;
  const std::int64_t at = first * n;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  for (std::int64_t from = 0; from < rows; from += kAttentionRows) {
    const int piece = static_cast<int>(std::min(kAttentionRows, rows - from));
    for (int h = 0; h < s.heads; ++h) {
      const float* q = s.q.get() + at + from * n + h * hd;
      float* a = w.a.get() + from * n + h * hd;
      if (s.keys)
        packed_product(
            piece, q, n, {s.keys.get() + h * s.keys_per_head, hd, kAudioContext}, scale, 0.0f, w.scores.get(),
            kAudioContext
        );
      else
        serial::gemm(
            false, true, piece, kAudioContext, hd, scale, q, n, s.k.get() + h * hd, n, 0.0f, w.scores.get(),
            kAudioContext
        );
      serial::softmax_rows(w.scores.get(), piece, kAudioContext, kAudioContext, -1);
      if (s.values)
        packed_product(
            piece, w.scores.get(), kAudioContext, {s.values.get() + h * s.values_per_head, kAudioContext, hd}, 1.0f,
            0.0f, a, n
        );
      else
        serial::gemm(
            false, false, piece, hd, kAudioContext, 1.0f, w.scores.get(), kAudioContext, s.v.get() + h * hd, n, 0.0f, a,
            n
        );
    }
  }
  float* x = s.x.get() + at;
  product(nullptr, w.a.get(), rows, b.attention.out, w.out.get());
  serial::add_bias(w.out.get(), rows, n, b.attention.out.bias);
  serial::add_into(x, w.out.get(), rows * n);

  const int wide = b.mlp_up.out;
  serial::layer_norm(x, w.h.get(), rows, n, b.mlp_norm.weight, b.mlp_norm.bias);
  product(nullptr, w.h.get(), rows, b.mlp_up, w.up.get());
  serial::add_bias_gelu(w.up.get(), rows, wide, b.mlp_up.bias);
  product(nullptr, w.up.get(), rows, b.mlp_down, w.out.get());
  serial::add_bias(w.out.get(), rows, n, b.mlp_down.bias);
  serial::add_into(x, w.out.get(), rows * n);
}

// A kernel-3 convolution with one zero of padding on each side, GELU after
// its bias, for output frames [first, first + rows): cols[t][i * 3 + j] =
// in(stride_t * t + j - 1, i).
template <typename At>
void convolve(
    std::int64_t first, std::int64_t rows, std::int64_t in_frames, int channels, int stride_t, At at,
    const float* weight, const PackedMatrix& packed, const float* bias, int n, float* out, float* cols
) {
  const int width = channels * 3;
  for (std::int64_t t = 0; t < rows; ++t) {
    float* row = cols + t * width;
    for (int i = 0; i < channels; ++i)
      for (int j = 0; j < 3; ++j) {
        const std::int64_t f = stride_t * (first + t) + j - 1;
        row[i * 3 + j] = f >= 0 && f < in_frames ? at(f, i) : 0.0f;
      }
  }
  if (packed)
    packed_product(static_cast<int>(rows), cols, width, packed, 1.0f, 0.0f, out + first * n, n);
  else
    serial::gemm(
        false, true, static_cast<int>(rows), n, width, 1.0f, cols, width, weight, width, 0.0f, out + first * n, n
    );
  serial::add_bias_gelu(out + first * n, rows, n, bias);
}

// A quantised file's matrix widened to f32 into `into` (for one encoder
// pass), laid out for packed_product where it runs, so
// that every block of positions multiplies it as it is. Widening
// in each block's product instead would redo it for every block, twelve
// times a layer on two threads: for the small shape that took longer than
// the products themselves. The values are the same either way.
Linear widened(Compute& c, const Linear& l, Floats& into) {
  if (!l.blocks) return l;
  const std::int64_t in = l.in;
  into.reset();  // given back first, so that the store hands the same block out again
  into = c.buffer(static_cast<std::size_t>(std::int64_t{l.out} * in));
  float* to = into.get();
  Linear out = l;
  out.blocks = {};
  if (packed_products_supported() && l.out % kPanelColumns == 0) {
    // A panel's rows widened, then laid out as the panel.
    c.parallel_for(l.out / kPanelColumns, in * 2 * kPanelColumns, [&](std::int64_t begin, std::int64_t end) {
      Floats rows = c.buffer(static_cast<std::size_t>(kPanelColumns * in));
      for (std::int64_t p = begin; p < end; ++p) {
        dequantise(l.blocks.type, l.blocks.row(p * kPanelColumns), rows.get(), kPanelColumns * in);
        pack_transposed(rows.get(), in, kPanelColumns, l.in, to + p * kPanelColumns * in);
      }
    });
    out.packed = {to, l.in, l.out};
    return out;
  }
  c.parallel_for(l.out, in * 2, [&](std::int64_t begin, std::int64_t end) {
    dequantise(l.blocks.type, l.blocks.row(begin), to + begin * in, (end - begin) * in);
  });
  out.weight = to;
  return out;
}

// Layer `b` with the matrices a run of the encoder's blocks needs widened:
// its projections for the positions' queries, keys and values, or the rest
// (the attention's output and the MLP). One layer's worth of widened
// matrices is kept at a time.
BlockWeights with_projections(Compute& c, const BlockWeights& b, std::array<Floats, 3>& into) {
  BlockWeights w = b;
  w.attention.query = widened(c, b.attention.query, into[0]);
  w.attention.key = widened(c, b.attention.key, into[1]);
  w.attention.value = widened(c, b.attention.value, into[2]);
  return w;
}

BlockWeights with_rest(Compute& c, const BlockWeights& b, std::array<Floats, 3>& into) {
  BlockWeights w = b;
  w.attention.out = widened(c, b.attention.out, into[0]);
  w.mlp_up = widened(c, b.mlp_up, into[1]);
  w.mlp_down = widened(c, b.mlp_down, into[2]);
  return w;
}

}  // namespace

std::vector<float> encode(
    const Model& model, Compute& c, const float* mel, std::int64_t stride, const StopCheck& stop
) {
  const HyperParameters& hp = model.hyper();
  const int n = hp.n_audio_state;
  const int mels = hp.n_mels;
  const std::int64_t t1 = kWindowFrames;
  const std::int64_t t2 = kAudioContext;
  const auto size = static_cast<std::size_t>(t2 * n);
  EncoderState s{
      n, hp.n_audio_head, c.buffer(size), c.buffer(size), {}, {}, c.buffer(size), c.buffer(size), {}, {}, {}, 0, 0};
  const std::int64_t per_block = rows_per_block(c);
  s.scratch.resize(static_cast<std::size_t>(c.threads()));
  for (EncoderScratch& w : s.scratch) {
    const auto block = static_cast<std::size_t>(per_block * n);
    w.h = c.buffer(block);
    w.a = c.buffer(block);
    w.out = c.buffer(block);
    w.up = c.buffer(block * 4);
    w.scores = c.buffer(static_cast<std::size_t>(kAttentionRows * kAudioContext));
    w.cols = c.buffer(static_cast<std::size_t>(per_block * std::max(mels, n) * 3));
  }
  const auto& blocks = model.encoder_blocks;
  std::array<Floats, 3> projections, rest;
  if (packed_products_supported() && !blocks.empty()) {
    const int hd = n / s.heads;
    s.keys_per_head = static_cast<std::int64_t>(packed_floats(hd, static_cast<int>(t2)));
    s.values_per_head = static_cast<std::int64_t>(packed_floats(static_cast<int>(t2), hd));
    s.keys = c.buffer(static_cast<std::size_t>(s.keys_per_head * s.heads));
    s.values = c.buffer(static_cast<std::size_t>(s.values_per_head * s.heads));
  }

  // The first convolution covers twice the frames; the second needs three
  // of its frames for each of its own.
  Floats h1 = c.buffer(static_cast<std::size_t>(t1 * n));
  c.run_tasks(blocks_of(t1, per_block), [&](std::int64_t task, int worker) {
    const auto [first, rows] = block_rows(task, t1, per_block);
    convolve(
        first, rows, t1, mels, 1, [&](std::int64_t f, int i) { return mel[i * stride + f]; }, model.conv1_weight,
        model.conv1_packed, model.conv1_bias, n, h1.get(), s.scratch[static_cast<std::size_t>(worker)].cols.get()
    );
  });
  const BlockWeights first_layer = blocks.empty() ? BlockWeights{} : with_projections(c, blocks.front(), projections);
  c.run_tasks(blocks_of(t2, per_block), [&](std::int64_t task, int worker) {
    const auto [first, rows] = block_rows(task, t2, per_block);
    EncoderScratch& w = s.scratch[static_cast<std::size_t>(worker)];
    convolve(
        first, rows, t1, n, 2, [&](std::int64_t f, int i) { return h1.get()[f * n + i]; }, model.conv2_weight,
        model.conv2_packed, model.conv2_bias, n, s.x.get(), w.cols.get()
    );
    serial::add_into(s.x.get() + first * n, model.audio_positions + first * n, rows * n);
    if (!blocks.empty()) project(s, first_layer, first, rows, w);
  });
  h1.reset();

  std::vector<float> out(size);
  for (std::size_t l = 0; l < blocks.size(); ++l) {
    if (stop && stop()) return {};
    std::swap(s.k, s.k_next);
    std::swap(s.v, s.v_next);
    if (!s.k_next) {
      s.k_next = c.buffer(size);
      s.v_next = c.buffer(size);
    }
    if (s.keys) pack_keys_values(c, s);
    const BlockWeights layer = with_rest(c, blocks[l], rest);
    const BlockWeights next = l + 1 < blocks.size() ? with_projections(c, blocks[l + 1], projections) : BlockWeights{};
    c.run_tasks(blocks_of(t2, per_block), [&](std::int64_t task, int worker) {
      const auto [first, rows] = block_rows(task, t2, per_block);
      EncoderScratch& w = s.scratch[static_cast<std::size_t>(worker)];
      attend_and_mlp(s, layer, first, rows, w);
      if (l + 1 < blocks.size())
        project(s, next, first, rows, w);
      else
        serial::layer_norm(
            s.x.get() + first * n, out.data() + first * n, rows, n, model.encoder_norm.weight, model.encoder_norm.bias
        );
    });
  }
  if (blocks.empty()) layer_norm(c, s.x.get(), out.data(), t2, n, model.encoder_norm.weight, model.encoder_norm.bias);
  return out;
}

Decoder::Decoder(const Model& model, Compute& compute, std::span<const float> audio_features)
    : model_(model), compute_(compute) {
  const HyperParameters& hp = model.hyper();
  const std::size_t n = static_cast<std::size_t>(hp.n_text_state);
  const int heads = hp.n_text_head;
  const int hd = hp.n_text_state / heads;
  // A head's values are then one panel as they lie; its keys are laid out.
  if (packed_products_supported() && hd == kPanelColumns)
    cross_packed_ = static_cast<std::int64_t>(packed_floats(hd, kAudioContext));
  Floats plain = cross_packed_ > 0 ? compute.buffer(static_cast<std::size_t>(kAudioContext) * hd) : Floats{};
  for (const BlockWeights& b : model.decoder_blocks) {
    self_keys_.push_back(compute.buffer(static_cast<std::size_t>(hp.n_text_ctx) * n));
    self_values_.push_back(compute.buffer(static_cast<std::size_t>(hp.n_text_ctx) * n));
    float* keys =
        cross_keys_
            .emplace_back(compute.buffer(cross_packed_ > 0 ? cross_packed_ * heads : std::int64_t{kAudioContext} * n))
            .get();
    float* vals = cross_values_.emplace_back(compute.buffer(static_cast<std::size_t>(kAudioContext) * n)).get();
    // Each head's keys and values from its own rows of the weights, into
    // its own stretch.
    for (int h = 0; h < heads; ++h) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(h) * kAudioContext * hd;
      const auto head_product = [&](const Linear& l, float* y) {
        product(&compute, audio_features.data(), kAudioContext, head_rows(l, h, hd), y);
      };
      if (cross_packed_ > 0) {
        head_product(b.cross.key, plain.get());
        pack_transposed(plain.get(), hd, kAudioContext, hd, keys + h * cross_packed_);
      } else {
        head_product(b.cross.key, keys + at);
      }
      head_product(b.cross.value, vals + at);
      add_bias(compute, vals + at, kAudioContext, hd, b.cross.value.bias + h * hd);
    }
  }
}

Result<std::vector<float>> Decoder::feed(std::span<const std::int32_t> tokens, bool all_positions) {
  std::vector<std::int64_t> rows;
  for (std::int64_t r = all_positions ? 0 : static_cast<std::int64_t>(tokens.size()) - 1;
       r < static_cast<std::int64_t>(tokens.size()); ++r)
    rows.push_back(r);
  return feed_rows(tokens, rows);
}

Result<std::vector<float>> Decoder::feed_rows(
    std::span<const std::int32_t> tokens, std::span<const std::int64_t> wanted
) {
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
    const std::int64_t row = static_cast<std::int64_t>(tokens[static_cast<std::size_t>(r)]) * n;
    const float* p = model_.text_positions + (offset_ + r) * n;
    if (model_.token_embedding_blocks) {
      const BlockMatrix& e = model_.token_embedding_blocks;
      dequantise(e.type, e.row(tokens[static_cast<std::size_t>(r)]), x.data() + r * n, n);
      for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(r * n + i)] += p[i];
    } else if (model_.token_embedding) {
      const float* e = model_.token_embedding + row;
      for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(r * n + i)] = e[i] + p[i];
    } else {
      const std::uint16_t* e = model_.token_embedding_f16 + row;
      for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(r * n + i)] = half_to_float(e[i]) + p[i];
    }
  }
  std::vector<float> h(x.size()), q(x.size()), a(x.size()), up, down;
  // A decoding step reads every matrix for one row, so its time is that of
  // reading the blocks and widening them; with 8-bit activations the
  // widening gives way to integer products. The prompt's many rows stay
  // exact.
  const Activations step = t == 1 && c.integer_activations() ? Activations::integer : Activations::exact;
  for (std::size_t l = 0; l < model_.decoder_blocks.size(); ++l) {
    const BlockWeights& b = model_.decoder_blocks[l];
    float* keys = self_keys_[l].get();
    float* vals = self_values_[l].get();
    layer_norm(c, x.data(), h.data(), t, n, b.attention.norm.weight, b.attention.norm.bias);
    linear(c, h.data(), t, b.attention.query, q.data(), step);
    linear(c, h.data(), t, b.attention.key, keys + offset_ * n, step);
    linear(c, h.data(), t, b.attention.value, vals + offset_ * n, step);
    attend(c, q.data(), t, keys, vals, offset_ + t, n, hp.n_text_head, {n, n / hp.n_text_head}, offset_, a.data());
    linear(c, a.data(), t, b.attention.out, h.data(), step);
    add_into(c, x.data(), h.data(), t * n);

    layer_norm(c, x.data(), h.data(), t, n, b.cross.norm.weight, b.cross.norm.bias);
    linear(c, h.data(), t, b.cross.query, q.data(), step);
    attend(
        c, q.data(), t, cross_keys_[l].get(), cross_values_[l].get(), kAudioContext, n, hp.n_text_head,
        {n / hp.n_text_head, std::int64_t{kAudioContext} * (n / hp.n_text_head)}, -1, a.data(), cross_packed_
    );
    linear(c, a.data(), t, b.cross.out, h.data(), step);
    add_into(c, x.data(), h.data(), t * n);
    feed_forward(c, b, x.data(), t, n, h, up, down, step);
  }
  offset_ += t;
  const auto rows = static_cast<std::int64_t>(wanted.size());
  std::vector<float> picked(static_cast<std::size_t>(rows * n));
  for (std::int64_t i = 0; i < rows; ++i)
    std::copy_n(x.data() + wanted[static_cast<std::size_t>(i)] * n, n, picked.data() + i * n);
  h.resize(picked.size());  // a position may be asked for twice
  layer_norm(c, picked.data(), h.data(), rows, n, model_.decoder_norm.weight, model_.decoder_norm.bias);
  std::vector<float> logits(static_cast<std::size_t>(rows * hp.n_vocab));
  if (model_.token_embedding_blocks)
    block_product(&c, h.data(), rows, model_.token_embedding_blocks, logits.data(), hp.n_vocab, step);
  else if (model_.token_embedding_f16)
    f16_dot_rows(c, model_.token_embedding_f16, hp.n_vocab, n, h.data(), rows, logits.data());
  else
    c.gemm(
        false, true, static_cast<int>(rows), hp.n_vocab, n, 1.0f, h.data(), n, model_.token_embedding, n, 0.0f,
        logits.data(), hp.n_vocab
    );
  return logits;
}

}  // namespace tovrin::speech
