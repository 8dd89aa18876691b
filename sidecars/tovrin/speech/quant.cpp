#include "sidecars/tovrin/speech/quant.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sidecars/tovrin/speech/compute.h"
#include "sidecars/tovrin/speech/model_file.h"

namespace tovrin::speech {
namespace {

// Where each part of a block starts: the scale first, then the minimum
// (q4_1, q5_1), the fifth bits (q5_0, q5_1) and the low bits.
struct Layout {
  std::size_t bytes = 0;
  int min_at = -1;   // f16 minimum, or none
  int high_at = -1;  // 32 fifth bits, bit j for value j, or none
  int low_at = 0;    // 16 bytes of two 4-bit values (j and j + 16), or 32 signed bytes for q8_0
  int offset = 0;    // subtracted from the integer
};

Layout layout_of(std::int32_t type) {
  switch (type) {
    case kTypeQ4_0: return {18, -1, -1, 2, 8};
    case kTypeQ4_1: return {20, 2, -1, 4, 0};
    case kTypeQ5_0: return {22, -1, 2, 6, 16};
    case kTypeQ5_1: return {24, 2, 4, 8, 0};
    case kTypeQ8_0: return {34, -1, -1, 2, 0};
    default: return {};
  }
}

std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One block's integers (before the scale), and its scale and minimum.
void block_integers(
    std::int32_t type, const Layout& l, const unsigned char* b, int q[kBlockValues], float& scale, float& min
) {
  scale = half_to_float(load16(b));
  min = l.min_at >= 0 ? half_to_float(load16(b + l.min_at)) : 0.0f;
  if (type == kTypeQ8_0) {
    for (int j = 0; j < kBlockValues; ++j) q[j] = static_cast<signed char>(b[l.low_at + j]);
    return;
  }
  const std::uint32_t high = l.high_at >= 0 ? load32(b + l.high_at) : 0;
  for (int j = 0; j < kBlockValues / 2; ++j) {
    const unsigned char low = b[l.low_at + j];
    q[j] = static_cast<int>((low & 0x0fu) | (((high >> j) & 1u) << 4)) - l.offset;
    q[j + 16] = static_cast<int>((low >> 4) | (((high >> (j + 16)) & 1u) << 4)) - l.offset;
  }
}

void dequantise_portable(std::int32_t type, const unsigned char* in, float* out, std::int64_t blocks) {
  const Layout l = layout_of(type);
  int q[kBlockValues];
  for (std::int64_t i = 0; i < blocks; ++i, in += l.bytes, out += kBlockValues) {
    float scale, min;
    block_integers(type, l, in, q, scale, min);
    for (int j = 0; j < kBlockValues; ++j) out[j] = static_cast<float>(q[j]) * scale + min;
  }
}

// dot(w row, x) for each of `m` rows of x, one block at a time.
void dot_portable(
    std::int32_t type, const unsigned char* row, int cols, const float* x, std::int64_t ldx, std::int64_t m, float* out,
    std::int64_t ldo
) {
  const Layout l = layout_of(type);
  float values[kBlockValues];
  for (std::int64_t i = 0; i < m; ++i) out[i * ldo] = 0.0f;
  for (int c = 0; c < cols; c += kBlockValues, row += l.bytes) {
    dequantise_portable(type, row, values, 1);
    for (std::int64_t i = 0; i < m; ++i) {
      const float* xi = x + i * ldx + c;
      float total = 0.0f;
      for (int j = 0; j < kBlockValues; ++j) total += values[j] * xi[j];
      out[i * ldo] += total;
    }
  }
}

// The same against rows of activations in 8-bit blocks: each block's 32
// products summed as integers, then scaled. The minima's part is summed
// apart and added last, as the vectorised form does.
void integer_dot_portable(
    std::int32_t type, const unsigned char* row, int blocks, const ActivationBlock* a, std::int64_t m, float* out,
    std::int64_t ldo
) {
  const Layout l = layout_of(type);
  int q[kBlockValues];
  for (std::int64_t i = 0; i < m; ++i) {
    const unsigned char* b = row;
    const ActivationBlock* ai = a + i * blocks;
    float total = 0.0f, minima = 0.0f;
    for (int k = 0; k < blocks; ++k, b += l.bytes) {
      float scale, min;
      block_integers(type, l, b, q, scale, min);
      int sum = 0;
      for (int j = 0; j < kBlockValues; ++j) sum += q[j] * ai[k].values[j];
      total += scale * ai[k].scale * static_cast<float>(sum);
      minima += min * ai[k].sum;
    }
    out[i * ldo] = total + minima;
  }
}

// The AVX2 forms: a block's 32 integers come out as four vectors of eight
// floats.
#define TOVRIN_BLOCK_KERNEL __attribute__((target("avx2,fma,f16c")))

template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL inline __m256i block_bytes_avx2(const unsigned char* b) {
  constexpr Layout l = [] {
    switch (Type) {
      case kTypeQ4_0: return Layout{18, -1, -1, 2, 8};
      case kTypeQ4_1: return Layout{20, 2, -1, 4, 0};
      case kTypeQ5_0: return Layout{22, -1, 2, 6, 16};
      case kTypeQ5_1: return Layout{24, 2, 4, 8, 0};
      default: return Layout{34, -1, -1, 2, 0};
    }
  }();
  if constexpr (Type == kTypeQ8_0) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + l.low_at));
  } else {
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + l.low_at));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i low = _mm_and_si128(packed, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
    __m256i q = _mm256_set_m128i(high, low);  // values 0-15, then 16-31
    if constexpr (l.high_at >= 0) {
      // Byte j takes bit j of the 32 fifth bits: byte j / 8 of them spread
      // over eight bytes, each tested against its own bit.
      const __m256i spread = _mm256_shuffle_epi8(
          _mm256_set1_epi32(static_cast<int>(load32(b + l.high_at))),
          _mm256_setr_epi8(
              0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3
          )
      );
      const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
      q = _mm256_or_si256(q, _mm256_and_si256(set, _mm256_set1_epi8(0x10)));
    }
    if constexpr (l.offset != 0) q = _mm256_sub_epi8(q, _mm256_set1_epi8(static_cast<char>(l.offset)));
    return q;
  }
}

TOVRIN_BLOCK_KERNEL inline void widen(__m256i q, __m256 f[4]) {
  const __m128i low = _mm256_castsi256_si128(q);
  const __m128i high = _mm256_extracti128_si256(q, 1);
  f[0] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(low));
  f[1] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(low, 8)));
  f[2] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(high));
  f[3] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(high, 8)));
}

template <std::int32_t Type>
constexpr bool has_min = Type == kTypeQ4_1 || Type == kTypeQ5_1;

template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL void dequantise_avx2(const unsigned char* in, float* out, std::int64_t blocks) {
  const std::size_t size = layout_of(Type).bytes;
  for (std::int64_t i = 0; i < blocks; ++i, in += size, out += kBlockValues) {
    __m256 f[4];
    widen(block_bytes_avx2<Type>(in), f);
    const __m256 scale = _mm256_set1_ps(_cvtsh_ss(load16(in)));
    const __m256 min = has_min<Type> ? _mm256_set1_ps(_cvtsh_ss(load16(in + 2))) : _mm256_setzero_ps();
    for (int j = 0; j < 4; ++j) _mm256_storeu_ps(out + j * 8, _mm256_fmadd_ps(f[j], scale, min));
  }
}

TOVRIN_BLOCK_KERNEL inline float horizontal_sum(__m256 v) {
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
  return _mm_cvtss_f32(half);
}

// Rows [begin, end) of w against up to kDirectRows rows of x: each block is
// widened once and meets every row of x. A block's products are summed
// before its scale: sum(q x) d + min sum(x).
constexpr std::int64_t kDirectRows = 4;

template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL void dot_rows_avx2(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const float* x, std::int64_t m, float* y,
    std::int64_t ldy
) {
  const std::size_t size = layout_of(Type).bytes;
  const int blocks = w.cols / kBlockValues;
  for (std::int64_t r = begin; r < end; ++r) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(w.row(r));
    __m256 acc[kDirectRows], acc_min[kDirectRows];
    for (std::int64_t i = 0; i < m; ++i) acc[i] = acc_min[i] = _mm256_setzero_ps();
    for (int k = 0; k < blocks; ++k, b += size) {
      __m256 f[4];
      widen(block_bytes_avx2<Type>(b), f);
      const __m256 scale = _mm256_set1_ps(_cvtsh_ss(load16(b)));
      const __m256 min = has_min<Type> ? _mm256_set1_ps(_cvtsh_ss(load16(b + 2))) : _mm256_setzero_ps();
      for (std::int64_t i = 0; i < m; ++i) {
        const float* xi = x + i * w.cols + k * kBlockValues;
        const __m256 x0 = _mm256_loadu_ps(xi), x1 = _mm256_loadu_ps(xi + 8);
        const __m256 x2 = _mm256_loadu_ps(xi + 16), x3 = _mm256_loadu_ps(xi + 24);
        __m256 s = _mm256_mul_ps(f[0], x0);
        s = _mm256_fmadd_ps(f[1], x1, s);
        s = _mm256_fmadd_ps(f[2], x2, s);
        s = _mm256_fmadd_ps(f[3], x3, s);
        acc[i] = _mm256_fmadd_ps(scale, s, acc[i]);
        if constexpr (has_min<Type>)
          acc_min[i] = _mm256_fmadd_ps(min, _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3)), acc_min[i]);
      }
    }
    for (std::int64_t i = 0; i < m; ++i) {
      if constexpr (has_min<Type>) acc[i] = _mm256_add_ps(acc[i], acc_min[i]);
      y[i * ldy + r] = horizontal_sum(acc[i]);
    }
  }
}

// The integer form: a weight block's 32 integers meet the activations'
// 32 bytes in one multiply-add of unsigned by signed bytes, pairs summed
// to 16 bits (31 * 127 * 2 and 128 * 127 * 2 both fit), then to eight
// 32-bit sums, which take the two scales in f32. Formats without a
// minimum hold signed integers: their magnitudes meet the activations
// with the weights' signs moved over.
template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL inline __m256i integer_sums(__m256i q, __m256i xq) {
  const __m256i magnitude = has_min<Type> ? q : _mm256_abs_epi8(q);
  if constexpr (!has_min<Type>) xq = _mm256_sign_epi8(xq, q);
  return _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude, xq), _mm256_set1_epi16(1));
}

// One row of activations (a decoding step): two rows of w at a time share
// each activation block's load, and their sums are two chains the
// processor runs side by side (for the 4-bit formats and q5_1). Each
// row's sum is the same as the general loop's, step for step.
template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL void integer_one_row_avx2(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const ActivationBlock* a, float* y
) {
  const std::size_t size = layout_of(Type).bytes;
  const int blocks = w.cols / kBlockValues;
  std::int64_t r = begin;
  for (; r + 1 < end; r += 2) {
    const unsigned char* b0 = reinterpret_cast<const unsigned char*>(w.row(r));
    const unsigned char* b1 = reinterpret_cast<const unsigned char*>(w.row(r + 1));
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    float minima0 = 0.0f, minima1 = 0.0f;
    for (int k = 0; k < blocks; ++k, b0 += size, b1 += size) {
      const ActivationBlock& x = a[k];
      const __m256i xq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.values));
      const __m256i sums0 = integer_sums<Type>(block_bytes_avx2<Type>(b0), xq);
      const __m256i sums1 = integer_sums<Type>(block_bytes_avx2<Type>(b1), xq);
      acc0 = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(load16(b0)) * x.scale), _mm256_cvtepi32_ps(sums0), acc0);
      acc1 = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(load16(b1)) * x.scale), _mm256_cvtepi32_ps(sums1), acc1);
      if constexpr (has_min<Type>) {
        minima0 += _cvtsh_ss(load16(b0 + 2)) * x.sum;
        minima1 += _cvtsh_ss(load16(b1 + 2)) * x.sum;
      }
    }
    y[r] = horizontal_sum(acc0) + minima0;
    y[r + 1] = horizontal_sum(acc1) + minima1;
  }
  if (r < end) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(w.row(r));
    __m256 acc = _mm256_setzero_ps();
    float minima = 0.0f;
    for (int k = 0; k < blocks; ++k, b += size) {
      const ActivationBlock& x = a[k];
      const __m256i xq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.values));
      const __m256i sums = integer_sums<Type>(block_bytes_avx2<Type>(b), xq);
      acc = _mm256_fmadd_ps(_mm256_set1_ps(_cvtsh_ss(load16(b)) * x.scale), _mm256_cvtepi32_ps(sums), acc);
      if constexpr (has_min<Type>) minima += _cvtsh_ss(load16(b + 2)) * x.sum;
    }
    y[r] = horizontal_sum(acc) + minima;
  }
}

template <std::int32_t Type>
TOVRIN_BLOCK_KERNEL void integer_rows_avx2(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const ActivationBlock* a, std::int64_t m, float* y,
    std::int64_t ldy
) {
  // Two rows at a time paid for q4_0, q4_1 and q5_1; for q8_0's larger
  // blocks and for q5_0 it was slower than one row at a time on the base
  // and small shapes.
  if constexpr (Type != kTypeQ8_0 && Type != kTypeQ5_0)
    if (m == 1) return integer_one_row_avx2<Type>(w, begin, end, a, y);
  const std::size_t size = layout_of(Type).bytes;
  const int blocks = w.cols / kBlockValues;
  for (std::int64_t r = begin; r < end; ++r) {
    for (std::int64_t first = 0; first < m; first += kDirectRows) {
      const std::int64_t rows = std::min(kDirectRows, m - first);
      const ActivationBlock* rows_a = a + first * blocks;
      const unsigned char* b = reinterpret_cast<const unsigned char*>(w.row(r));
      __m256 acc[kDirectRows];
      float minima[kDirectRows];
      for (std::int64_t i = 0; i < rows; ++i) {
        acc[i] = _mm256_setzero_ps();
        minima[i] = 0.0f;
      }
      for (int k = 0; k < blocks; ++k, b += size) {
        const __m256i q = block_bytes_avx2<Type>(b);
        const float scale = _cvtsh_ss(load16(b));
        const float min = has_min<Type> ? _cvtsh_ss(load16(b + 2)) : 0.0f;
        for (std::int64_t i = 0; i < rows; ++i) {
          const ActivationBlock& x = rows_a[i * blocks + k];
          const __m256i xq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.values));
          const __m256i sums = integer_sums<Type>(q, xq);
          acc[i] = _mm256_fmadd_ps(_mm256_set1_ps(scale * x.scale), _mm256_cvtepi32_ps(sums), acc[i]);
          if constexpr (has_min<Type>) minima[i] += min * x.sum;
        }
      }
      for (std::int64_t i = 0; i < rows; ++i) y[(first + i) * ldy + r] = horizontal_sum(acc[i]) + minima[i];
    }
  }
}

std::atomic<bool> portable_only{false};

bool avx2() { return f16_dot_supported() && !portable_only.load(std::memory_order_relaxed); }

void dequantise_blocks(std::int32_t type, const unsigned char* in, float* out, std::int64_t blocks) {
  if (avx2()) {
    switch (type) {
      case kTypeQ4_0: return dequantise_avx2<kTypeQ4_0>(in, out, blocks);
      case kTypeQ4_1: return dequantise_avx2<kTypeQ4_1>(in, out, blocks);
      case kTypeQ5_0: return dequantise_avx2<kTypeQ5_0>(in, out, blocks);
      case kTypeQ5_1: return dequantise_avx2<kTypeQ5_1>(in, out, blocks);
      case kTypeQ8_0: return dequantise_avx2<kTypeQ8_0>(in, out, blocks);
      default: return;
    }
  }
  dequantise_portable(type, in, out, blocks);
}

void dot_rows(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const float* x, std::int64_t m, float* y,
    std::int64_t ldy
) {
  if (avx2()) {
    switch (w.type) {
      case kTypeQ4_0: return dot_rows_avx2<kTypeQ4_0>(w, begin, end, x, m, y, ldy);
      case kTypeQ4_1: return dot_rows_avx2<kTypeQ4_1>(w, begin, end, x, m, y, ldy);
      case kTypeQ5_0: return dot_rows_avx2<kTypeQ5_0>(w, begin, end, x, m, y, ldy);
      case kTypeQ5_1: return dot_rows_avx2<kTypeQ5_1>(w, begin, end, x, m, y, ldy);
      case kTypeQ8_0: return dot_rows_avx2<kTypeQ8_0>(w, begin, end, x, m, y, ldy);
      default: return;
    }
  }
  for (std::int64_t r = begin; r < end; ++r)
    dot_portable(w.type, reinterpret_cast<const unsigned char*>(w.row(r)), w.cols, x, w.cols, m, y + r, ldy);
}

void integer_rows(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const ActivationBlock* a, std::int64_t m, float* y,
    std::int64_t ldy
) {
  if (avx2()) {
    switch (w.type) {
      case kTypeQ4_0: return integer_rows_avx2<kTypeQ4_0>(w, begin, end, a, m, y, ldy);
      case kTypeQ4_1: return integer_rows_avx2<kTypeQ4_1>(w, begin, end, a, m, y, ldy);
      case kTypeQ5_0: return integer_rows_avx2<kTypeQ5_0>(w, begin, end, a, m, y, ldy);
      case kTypeQ5_1: return integer_rows_avx2<kTypeQ5_1>(w, begin, end, a, m, y, ldy);
      case kTypeQ8_0: return integer_rows_avx2<kTypeQ8_0>(w, begin, end, a, m, y, ldy);
      default: return;
    }
  }
  const int blocks = w.cols / kBlockValues;
  for (std::int64_t r = begin; r < end; ++r)
    integer_dot_portable(w.type, reinterpret_cast<const unsigned char*>(w.row(r)), blocks, a, m, y + r, ldy);
}

// Rows of w widened per piece for a product of many rows of x: small
// enough to stay in the cache while the product reads them.
constexpr std::int64_t kPieceValues = std::int64_t{1} << 17;

void piece_product(
    const BlockMatrix& w, std::int64_t begin, std::int64_t end, const float* x, std::int64_t m, float* y,
    std::int64_t ldy
) {
  // One per thread, grown once: every product after the first reuses it.
  thread_local std::vector<float> widened;
  const std::int64_t rows = end - begin;
  if (widened.size() < static_cast<std::size_t>(rows * w.cols)) widened.resize(static_cast<std::size_t>(rows * w.cols));
  dequantise_blocks(
      w.type, reinterpret_cast<const unsigned char*>(w.row(begin)), widened.data(), rows * w.cols / kBlockValues
  );
  thread_local std::vector<float> panels;
  serial::widened_product(
      x, static_cast<int>(m), widened.data(), static_cast<int>(rows), w.cols, y + begin, ldy, panels
  );
}

// Round half away from zero, as the reference's roundf does.
int round_away(float v) { return static_cast<int>(std::round(v)); }

}  // namespace

std::size_t block_bytes(std::int32_t type) { return layout_of(type).bytes; }

void use_portable_block_kernels(bool portable) { portable_only.store(portable, std::memory_order_relaxed); }

const char* block_type_name(std::int32_t type) {
  switch (type) {
    case kTypeQ4_0: return "q4_0";
    case kTypeQ4_1: return "q4_1";
    case kTypeQ5_0: return "q5_0";
    case kTypeQ5_1: return "q5_1";
    case kTypeQ8_0: return "q8_0";
    default: return "";
  }
}

std::int32_t block_type_of_ftype(std::int32_t ftype) {
  switch (ftype) {
    case 2: return kTypeQ4_0;
    case 3: return kTypeQ4_1;
    case 4: return kTypeQ4_1;  // q4_1 with some tensors left in f16
    case 7: return kTypeQ8_0;
    case 8: return kTypeQ5_0;
    case 9: return kTypeQ5_1;
    default: return 0;
  }
}

std::int32_t ftype_of_block_type(std::int32_t type) {
  switch (type) {
    case kTypeQ4_0: return 2;
    case kTypeQ4_1: return 3;
    case kTypeQ8_0: return 7;
    case kTypeQ5_0: return 8;
    case kTypeQ5_1: return 9;
    default: return 0;
  }
}

std::uint16_t float_to_half(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xff) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7fffffu;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  std::uint32_t half = (static_cast<std::uint32_t>(std::min(exponent, 31)) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | std::min<std::uint32_t>(half, 0x7bffu));
}

void dequantise(std::int32_t type, const std::byte* blocks, float* out, std::int64_t count) {
  dequantise_blocks(type, reinterpret_cast<const unsigned char*>(blocks), out, count / kBlockValues);
}

void quantise(std::int32_t type, const float* in, std::byte* blocks, std::int64_t count) {
  const Layout l = layout_of(type);
  auto* out = reinterpret_cast<unsigned char*>(blocks);
  for (std::int64_t i = 0; i < count; i += kBlockValues, in += kBlockValues, out += l.bytes) {
    std::memset(out, 0, l.bytes);
    float low = in[0], high = in[0], widest = 0.0f, widest_abs = 0.0f;
    for (int j = 0; j < kBlockValues; ++j) {
      low = std::min(low, in[j]);
      high = std::max(high, in[j]);
      if (std::abs(in[j]) > widest_abs) {
        widest_abs = std::abs(in[j]);
        widest = in[j];
      }
    }
    float scale = 0.0f, min = 0.0f;
    int q[kBlockValues];
    switch (type) {
      case kTypeQ8_0: {
        scale = widest_abs / 127.0f;
        const float inverse = scale != 0.0f ? 1.0f / scale : 0.0f;
        for (int j = 0; j < kBlockValues; ++j) q[j] = round_away(in[j] * inverse);
        break;
      }
      case kTypeQ4_0:
      case kTypeQ5_0: {
        // The widest value lands on the most negative integer, so the range
        // is used whole.
        const float levels = type == kTypeQ4_0 ? 8.0f : 16.0f;
        scale = widest / -levels;
        const float inverse = scale != 0.0f ? 1.0f / scale : 0.0f;
        const int top = type == kTypeQ4_0 ? 15 : 31;
        for (int j = 0; j < kBlockValues; ++j)
          q[j] = std::min(top, static_cast<int>(in[j] * inverse + levels + 0.5f)) - static_cast<int>(levels);
        break;
      }
      default: {
        const int top = type == kTypeQ4_1 ? 15 : 31;
        scale = (high - low) / static_cast<float>(top);
        min = low;
        const float inverse = scale != 0.0f ? 1.0f / scale : 0.0f;
        for (int j = 0; j < kBlockValues; ++j) q[j] = std::min(top, static_cast<int>((in[j] - low) * inverse + 0.5f));
        break;
      }
    }
    const std::uint16_t scale_bits = float_to_half(scale);
    std::memcpy(out, &scale_bits, 2);
    if (l.min_at >= 0) {
      const std::uint16_t min_bits = float_to_half(min);
      std::memcpy(out + l.min_at, &min_bits, 2);
    }
    if (type == kTypeQ8_0) {
      for (int j = 0; j < kBlockValues; ++j)
        out[l.low_at + j] = static_cast<unsigned char>(static_cast<signed char>(q[j]));
      continue;
    }
    std::uint32_t fifth = 0;
    for (int j = 0; j < kBlockValues / 2; ++j) {
      const auto a = static_cast<std::uint32_t>(q[j] + l.offset);
      const auto b = static_cast<std::uint32_t>(q[j + 16] + l.offset);
      out[l.low_at + j] = static_cast<unsigned char>((a & 0x0fu) | ((b & 0x0fu) << 4));
      fifth |= ((a >> 4) & 1u) << j;
      fifth |= ((b >> 4) & 1u) << (j + 16);
    }
    if (l.high_at >= 0) std::memcpy(out + l.high_at, &fifth, 4);
  }
}

void quantise_activations(const float* x, int cols, ActivationBlock* out) {
  for (int c = 0; c < cols; c += kBlockValues, x += kBlockValues, ++out) {
    float widest = 0.0f;
    for (int j = 0; j < kBlockValues; ++j) widest = std::max(widest, std::abs(x[j]));
    const float scale = widest / 127.0f;
    // Below the normal range 1 / scale would overflow; such a block is
    // zero in all but name.
    const float inverse = scale >= std::numeric_limits<float>::min() ? 1.0f / scale : 0.0f;
    int sum = 0;
    for (int j = 0; j < kBlockValues; ++j) {
      const int q = static_cast<int>(std::nearbyint(x[j] * inverse));
      out->values[j] = static_cast<std::int8_t>(q);
      sum += q;
    }
    out->scale = scale;
    out->sum = scale * static_cast<float>(sum);
  }
}

void block_product(
    Compute* compute, const float* x, std::int64_t m, const BlockMatrix& w, float* y, std::int64_t ldy,
    Activations activations
) {
  if (m <= 0 || w.rows <= 0) return;
  if (activations == Activations::integer) {
    // Each row of x rounded once for the whole product, by the caller: one
    // per thread, grown once.
    const std::int64_t blocks = w.cols / kBlockValues;
    thread_local std::vector<ActivationBlock> rounded;
    if (rounded.size() < static_cast<std::size_t>(m * blocks)) rounded.resize(static_cast<std::size_t>(m * blocks));
    for (std::int64_t i = 0; i < m; ++i) quantise_activations(x + i * w.cols, w.cols, rounded.data() + i * blocks);
    const ActivationBlock* a = rounded.data();
    auto body = [&](std::int64_t begin, std::int64_t end) { integer_rows(w, begin, end, a, m, y, ldy); };
    if (compute)
      compute->parallel_for(w.rows, m * w.cols, body);
    else
      body(0, w.rows);
    return;
  }
  if (m <= kDirectRows) {
    auto body = [&](std::int64_t begin, std::int64_t end) { dot_rows(w, begin, end, x, m, y, ldy); };
    if (compute)
      compute->parallel_for(w.rows, m * w.cols, body);
    else
      body(0, w.rows);
    return;
  }
  const std::int64_t piece = std::max<std::int64_t>(16, kPieceValues / w.cols);
  const std::int64_t pieces = (w.rows + piece - 1) / piece;
  auto body = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t p = first; p < last; ++p)
      piece_product(w, p * piece, std::min<std::int64_t>(w.rows, (p + 1) * piece), x, m, y, ldy);
  };
  if (compute)
    compute->parallel_for(pieces, m * piece * w.cols, body);
  else
    body(0, pieces);
}

}  // namespace tovrin::speech
