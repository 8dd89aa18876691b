#include "sidecars/tovrin/speech/packed.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>

namespace tovrin::speech {

namespace {

#define TOVRIN_AVX512 __attribute__((target("avx512f")))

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

// `rows` rows of C, `columns` of the panel's columns (the rest are masked
// off) from `depth` rows of the panel; `first` says whether C is written
// (with beta) or added to, as it is after the first stretch of depth.
template <int Rows>
TOVRIN_AVX512 void tile(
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

TOVRIN_AVX512 void product(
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

}  // namespace

bool packed_products_supported() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512 && !turned_off.load(std::memory_order_relaxed);
}

void use_packed_products(bool use) { turned_off.store(!use, std::memory_order_relaxed); }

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
  product(m, a, lda, b, alpha, beta, c, ldc);
}

}  // namespace tovrin::speech
