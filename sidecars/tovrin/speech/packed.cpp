#include "sidecars/tovrin/speech/packed.h"

#include "sidecars/tovrin/speech/unchecked.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tovrin::speech {

namespace {

#define TOVRIN_AVX512 __attribute__((target("avx512f")))
#define TOVRIN_AVX2 __attribute__((target("avx2,fma")))
// The two kernels go uninstrumented in a sanitised build (unchecked.h);
// packed_product checks their operands first (check_operands).
#define TOVRIN_KERNEL TOVRIN_UNCHECKED

// Rows of A one call of the kernel covers: 6 rows of 4 vectors of sums
// take 24 of the 32 vector registers, leaving 4 for a row of the panel
// and some for the broadcast values.
constexpr int kTileRows = 6;
constexpr int kVectors = kPanelColumns / 16;
// Rows of a panel per pass of the kernel: kDepth x kPanelColumns floats
// (32 KB) stay in the level-1 cache while every tile of A's rows meets
// them.
constexpr int kDepth = 128;

std::atomic<bool> turned_off{false};
std::atomic<bool> wide_turned_off{false};

// `rows` rows of C, `columns` of the panel's columns (the rest are masked
// off) from `depth` rows of the panel; `first` says whether C is written
// (with beta) or added to, as it is after the first stretch of depth.
template <int Rows>
TOVRIN_KERNEL TOVRIN_AVX512 void tile(
    int depth, const float* a, std::int64_t lda, const float* b, float* c, std::int64_t ldc, float alpha, float beta,
    bool first, const __mmask16 (&masks)[kVectors]
) {
  __m512 sums[Rows][kVectors];
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i)
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) sums[i][v] = _mm512_setzero_ps();
  for (int k = 0; k < depth; ++k, b += kPanelColumns) {
    __m512 row[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) row[v] = _mm512_loadu_ps(b + v * 16);
#pragma GCC unroll 8
    for (int i = 0; i < Rows; ++i) {
      const __m512 x = _mm512_set1_ps(a[i * lda + k]);
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) sums[i][v] = _mm512_fmadd_ps(x, row[v], sums[i][v]);
    }
  }
  const __m512 scale = _mm512_set1_ps(alpha);
  const __m512 keep = _mm512_set1_ps(beta);
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) {
    float* out = c + i * ldc;
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      __m512 r = _mm512_mul_ps(sums[i][v], scale);
      if (!first)
        r = _mm512_add_ps(r, _mm512_maskz_loadu_ps(masks[v], out + v * 16));
      else if (beta != 0.0f)
        r = _mm512_fmadd_ps(keep, _mm512_maskz_loadu_ps(masks[v], out + v * 16), r);
      _mm512_mask_storeu_ps(out + v * 16, masks[v], r);
    }
  }
}

using Tile = void (*)(
    int, const float*, std::int64_t, const float*, float*, std::int64_t, float, float, bool,
    const __mmask16 (&)[kVectors]
);
constexpr Tile kTiles[kTileRows + 1] = {nullptr, tile<1>, tile<2>, tile<3>, tile<4>, tile<5>, tile<6>};

TOVRIN_AVX512 void wide_product(
    int m, const float* a, std::int64_t lda, const PackedMatrix& b, float alpha, float beta, float* c, std::int64_t ldc
) {
  const int panels = (b.n + kPanelColumns - 1) / kPanelColumns;
  const std::int64_t panel_floats = std::int64_t{b.k} * kPanelColumns;
  for (int from = 0; from < b.k; from += kDepth) {
    const int depth = std::min(kDepth, b.k - from);
    for (int p = 0; p < panels; ++p) {
      const int column = p * kPanelColumns;
      const int columns = std::min(kPanelColumns, b.n - column);
      __mmask16 masks[kVectors];
      for (int v = 0; v < kVectors; ++v) {
        const int left = std::clamp(columns - v * 16, 0, 16);
        masks[v] = static_cast<__mmask16>((1u << left) - 1u);
      }
      const float* panel = b.data + p * panel_floats + std::int64_t{from} * kPanelColumns;
      for (int i = 0; i < m; i += kTileRows) {
        const int rows = std::min(kTileRows, m - i);
        kTiles[rows](depth, a + i * lda + from, lda, panel, c + i * ldc + column, ldc, alpha, beta, from == 0, masks);
      }
    }
  }
}

// With AVX2 a row of 64 sums takes eight of the sixteen vector registers,
// so the kernel goes down a panel sixteen columns at a time: 6 rows of 2
// vectors of sums take 12 registers, leaving 2 for the panel's row and one
// for the broadcast value. Both sides are copied first, so that the kernel
// reads each from one run of memory: a stretch of the sixteen columns out
// of the panel (8 KB, once for all of A's rows; in the panel its rows lie
// 256 bytes apart, in a quarter of the level-1 cache's sets), and A's rows
// six at a time, interleaved (once for all the columns; a matrix 3072
// columns wide puts six of its rows in one set). Read in place, the kernel
// ran at half the speed of BLAS on the widest matrices. Each sum is taken
// in the same order as in the AVX-512 kernel, so both give the same
// results.
constexpr int kNarrowColumns = 16;
// Rows of A a call takes at a time: their copy (192 KB for a stretch of
// depth) stays in the level-2 cache while every stripe meets it. A
// window's cross-attention keys have 1,500.
constexpr int kNarrowRows = 384;

// `Rows` rows of C from `depth` steps of A's interleaved tile (kTileRows
// values a step) and of the copied stripe (kNarrowColumns a step).
template <int Rows, bool full_stripe>
TOVRIN_KERNEL TOVRIN_AVX2 void narrow_tile(
    int depth, const float* a, const float* b, float* c, std::int64_t ldc, float alpha, float beta, bool first,
    const __m256i (&masks)[2]
) {
  // C's rows are wanted only at the end, but are seldom in the cache by
  // then (a layer's MLP writes megabytes): ask for them now.
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) _mm_prefetch(reinterpret_cast<const char*>(c + i * ldc), _MM_HINT_T0);
  __m256 sums[Rows][2];
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) sums[i][0] = sums[i][1] = _mm256_setzero_ps();
  for (int k = 0; k < depth; ++k, a += kTileRows, b += kNarrowColumns) {
    const __m256 low = _mm256_load_ps(b);
    const __m256 high = _mm256_load_ps(b + 8);
#pragma GCC unroll 8
    for (int i = 0; i < Rows; ++i) {
      const __m256 x = _mm256_broadcast_ss(a + i);
      sums[i][0] = _mm256_fmadd_ps(x, low, sums[i][0]);
      sums[i][1] = _mm256_fmadd_ps(x, high, sums[i][1]);
    }
  }
  const __m256 scale = _mm256_set1_ps(alpha);
  const __m256 keep = _mm256_set1_ps(beta);
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) {
    float* out = c + i * ldc;
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      __m256 r = _mm256_mul_ps(sums[i][v], scale);
      // A masked store takes many times a plain one's time on some
      // processors (with them on every tile the kernel ran a quarter
      // slower on an AMD Zen 2): only a stripe cut short needs them.
      if (!first || beta != 0.0f) {
        __m256 old;
        if constexpr (full_stripe)
          old = _mm256_loadu_ps(out + v * 8);
        else
          old = _mm256_maskload_ps(out + v * 8, masks[v]);
        r = first ? _mm256_fmadd_ps(keep, old, r) : _mm256_add_ps(r, old);
      }
      if constexpr (full_stripe)
        _mm256_storeu_ps(out + v * 8, r);
      else
        _mm256_maskstore_ps(out + v * 8, masks[v], r);
    }
  }
}

using NarrowTile =
    void (*)(int, const float*, const float*, float*, std::int64_t, float, float, bool, const __m256i (&)[2]);
// [whole stripe][rows]
constexpr NarrowTile kNarrowTiles[2][kTileRows + 1] = {
    {nullptr, narrow_tile<1, false>, narrow_tile<2, false>, narrow_tile<3, false>, narrow_tile<4, false>,
     narrow_tile<5, false>, narrow_tile<6, false>},
    {nullptr, narrow_tile<1, true>, narrow_tile<2, true>, narrow_tile<3, true>, narrow_tile<4, true>,
     narrow_tile<5, true>, narrow_tile<6, true>}};

// Lanes [0, count) of a vector of 8 set.
TOVRIN_AVX2 __m256i first_lanes(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

TOVRIN_AVX2 void narrow_product(
    int m, const float* a, std::int64_t lda, const PackedMatrix& b, float alpha, float beta, float* c, std::int64_t ldc
) {
  const int panels = (b.n + kPanelColumns - 1) / kPanelColumns;
  const std::int64_t panel_floats = std::int64_t{b.k} * kPanelColumns;
  const int tiles = (m + kTileRows - 1) / kTileRows;
  // Each thread keeps its copy of A's rows between calls (at most
  // kNarrowRows of them).
  thread_local std::vector<float> a_tiles;
  a_tiles.resize(static_cast<std::size_t>(tiles) * kTileRows * kDepth);
  // A panel's stretch as its four stripes, each one run of memory.
  constexpr int kStripes = kPanelColumns / kNarrowColumns;
  alignas(64) float stripes[kStripes][kDepth * kNarrowColumns];
  for (int from = 0; from < b.k; from += kDepth) {
    const int depth = std::min(kDepth, b.k - from);
    for (int t = 0; t < tiles; ++t) {
      const int rows = std::min(kTileRows, m - t * kTileRows);
      float* to = a_tiles.data() + std::int64_t{t} * kTileRows * depth;
      for (int i = 0; i < rows; ++i) {
        const float* row = a + (std::int64_t{t} * kTileRows + i) * lda + from;
        for (int k = 0; k < depth; ++k) to[k * kTileRows + i] = row[k];
      }
    }
    for (int p = 0; p < panels; ++p) {
      const float* panel = b.data + p * panel_floats + std::int64_t{from} * kPanelColumns;
      const int stripes_used = (std::min(kPanelColumns, b.n - p * kPanelColumns) + kNarrowColumns - 1) / kNarrowColumns;
      for (int k = 0; k < depth; ++k)
        for (int j = 0; j < stripes_used; ++j) {
          const float* in = panel + k * kPanelColumns + j * kNarrowColumns;
          _mm256_store_ps(stripes[j] + k * kNarrowColumns, _mm256_loadu_ps(in));
          _mm256_store_ps(stripes[j] + k * kNarrowColumns + 8, _mm256_loadu_ps(in + 8));
        }
      // The next panel's stretch is asked for a few lines a tile, so that
      // copying it finds it in the level-2 cache: the weights stream from
      // memory once for every block of positions.
      const char* next = p + 1 < panels ? reinterpret_cast<const char*>(panel + panel_floats) : nullptr;
      const std::int64_t next_lines = std::int64_t{depth} * kPanelColumns * 4 / 64;
      const std::int64_t lines_per_tile = (next_lines + stripes_used * tiles - 1) / (stripes_used * tiles);
      std::int64_t asked = 0;
      for (int j = 0; j < stripes_used; ++j) {
        const int column = p * kPanelColumns + j * kNarrowColumns;
        const int columns = std::min(kNarrowColumns, b.n - column);
        const __m256i masks[2] = {first_lanes(columns), first_lanes(columns - 8)};
        const float* stripe = stripes[j];
        for (int t = 0; t < tiles; ++t) {
          if (next)
            for (std::int64_t l = 0; l < lines_per_tile && asked < next_lines; ++l, ++asked)
              _mm_prefetch(next + asked * 64, _MM_HINT_T1);
          const int rows = std::min(kTileRows, m - t * kTileRows);
          kNarrowTiles[columns == kNarrowColumns][rows](
              depth, a_tiles.data() + std::int64_t{t} * kTileRows * depth, stripe,
              c + std::int64_t{t} * kTileRows * ldc + column, ldc, alpha, beta, from == 0, masks
          );
        }
      }
    }
  }
}

// A's m rows of k floats, the panels, and C's m rows of n floats: what the
// uninstrumented kernels reach, said as the sanitiser says any bad access.
void check_operands(int m, const float* a, std::int64_t lda, const PackedMatrix& b, const float* c, std::int64_t ldc) {
  const std::int64_t panels = (b.n + kPanelColumns - 1) / kPanelColumns;
  expect_addressable(b.data, static_cast<std::size_t>(panels * b.k * kPanelColumns), false);
  for (int i = 0; i < m; ++i) {
    expect_addressable(a + i * lda, static_cast<std::size_t>(b.k), false);
    expect_addressable(c + i * ldc, static_cast<std::size_t>(b.n), true);
  }
}

bool has_avx512() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}

}  // namespace

bool packed_products_supported() {
  static const bool simd = has_avx512() || (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
  return simd && !turned_off.load(std::memory_order_relaxed);
}

void use_packed_products(bool use) { turned_off.store(!use, std::memory_order_relaxed); }

bool wide_products_supported() { return has_avx512() && !wide_turned_off.load(std::memory_order_relaxed); }

void use_wide_products(bool use) { wide_turned_off.store(!use, std::memory_order_relaxed); }

std::size_t packed_floats(int k, int n) {
  const std::size_t panels = (static_cast<std::size_t>(n) + kPanelColumns - 1) / kPanelColumns;
  return panels * kPanelColumns * static_cast<std::size_t>(k);
}

void pack_transposed(const float* w, std::int64_t ld, int n, int k, float* out) {
  // A panel's rows are columns of W: read W's rows a stretch at a time
  // so that both sides stay within a few cache lines.
  constexpr int kStretch = 16;
  for (int column = 0; column < n; column += kPanelColumns) {
    const int columns = std::min(kPanelColumns, n - column);
    for (int from = 0; from < k; from += kStretch) {
      const int to = std::min(k, from + kStretch);
      for (int j = 0; j < kPanelColumns; ++j) {
        if (j >= columns) {
          for (int r = from; r < to; ++r) out[r * kPanelColumns + j] = 0.0f;
          continue;
        }
        const float* row = w + (column + j) * ld;
        for (int r = from; r < to; ++r) out[r * kPanelColumns + j] = row[r];
      }
    }
    out += std::int64_t{k} * kPanelColumns;
  }
}

void pack_rows(const float* b, std::int64_t ld, int k, int n, float* out) {
  for (int column = 0; column < n; column += kPanelColumns) {
    const int columns = std::min(kPanelColumns, n - column);
    for (int r = 0; r < k; ++r) {
      float* to = out + std::int64_t{r} * kPanelColumns;
      std::copy_n(b + r * ld + column, columns, to);
      std::fill(to + columns, to + kPanelColumns, 0.0f);
    }
    out += std::int64_t{k} * kPanelColumns;
  }
}

void packed_product(
    int m, const float* a, std::int64_t lda, const PackedMatrix& b, float alpha, float beta, float* c, std::int64_t ldc
) {
  if (m <= 0 || b.n <= 0) return;
  if (b.k == 0) {
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < b.n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
    return;
  }
  check_operands(m, a, lda, b, c, ldc);
  if (wide_products_supported())
    wide_product(m, a, lda, b, alpha, beta, c, ldc);
  else
    for (int i = 0; i < m; i += kNarrowRows)
      narrow_product(std::min(kNarrowRows, m - i), a + i * lda, lda, b, alpha, beta, c + i * ldc, ldc);
}

}  // namespace tovrin::speech
