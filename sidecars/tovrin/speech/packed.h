#pragma once
// The encoder's products in our own kernel (AVX-512, or AVX2 with FMA), on
// right-hand matrices laid out for it once: the weights when the model
// loads, a layer's keys and values once for all its blocks of positions.
//
// BLAS copies the right-hand matrix into its own layout inside every call,
// and the encoder calls it for each block of 128 positions, so each
// layer's weights were copied twelve times a pass (on an AVX2 processor a
// fifth of the encoder's time went to OpenBLAS's copies); and the kernel
// OpenBLAS picks can be one built for an older processor
// (OPENBLAS_CORETYPE), which on a processor with AVX-512 runs at half its
// speed. Where the processor has neither the products stay in BLAS and
// nothing is laid out.
//
// Each result is the same sum in the same order whichever rows a call
// covers, so splitting positions into blocks, or the thread count, does
// not change it.

#include <cstddef>
#include <cstdint>

namespace tovrin::speech {

// Columns of the right-hand matrix in one panel.
inline constexpr int kPanelColumns = 64;

// B [k][n] as panels of kPanelColumns columns, one after the other; a
// panel is k rows of kPanelColumns floats, zeros past the last column.
struct PackedMatrix {
  const float* data = nullptr;
  int k = 0;
  int n = 0;
  explicit operator bool() const { return data != nullptr; }
};

// Whether the processor has AVX-512, or AVX2 and FMA, and the tests have
// not turned the kernel off; read when a model loads and when an encoder
// pass starts.
bool packed_products_supported();
// Tests compare the two forms on one machine: false keeps every product in
// BLAS for models loaded and passes started after it.
void use_packed_products(bool use);
// Whether the products take the AVX-512 kernel; where it is false they take
// the AVX2 one. Both read the same layout and give the same results, so
// tests may switch between them at any time (false: AVX2 from then on).
bool wide_products_supported();
void use_wide_products(bool use);

// Floats a packed [k][n] matrix takes; k * n when n is a whole number of
// panels.
std::size_t packed_floats(int k, int n);
// B = W^T for W [n][k] (a weight matrix, rows `ld` apart) into `out`.
void pack_transposed(const float* w, std::int64_t ld, int n, int k, float* out);
// B [k][n], rows `ld` apart, into `out`.
void pack_rows(const float* b, std::int64_t ld, int k, int n, float* out);

// C [m][n] = alpha A B + beta C, A [m][k] row-major (rows `lda` apart), on
// the calling thread. Needs packed_products_supported().
void packed_product(
    int m, const float* a, std::int64_t lda, const PackedMatrix& b, float alpha, float beta, float* c, std::int64_t ldc
);

}  // namespace tovrin::speech
