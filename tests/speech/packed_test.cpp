// The engine's own product kernels (AVX-512 and AVX2, each where the
// processor has it) against plain sums in double, on shapes that cut their
// tiles, panels, stripes and stretches of depth short, with rows of A and C
// apart from their width and C both written and added to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sidecars/tovrin/speech/packed.h"

namespace tovrin::speech {
namespace {

struct Shape {
  int m, n, k;
  bool transposed;  // B given as W [n][k], as the weights are
  float alpha, beta;
};

enum class Kernel { avx512, avx2 };

class PackedProduct : public testing::TestWithParam<std::tuple<Kernel, Shape>> {
 protected:
  void TearDown() override { use_wide_products(true); }
};

TEST_P(PackedProduct, AgreesWithPlainSums) {
  if (!packed_products_supported()) GTEST_SKIP() << "the processor has neither AVX-512 nor AVX2 with FMA";
  const auto [kernel, s] = GetParam();
  if (kernel == Kernel::avx512 && !wide_products_supported()) GTEST_SKIP() << "the processor has no AVX-512";
  use_wide_products(kernel == Kernel::avx512);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int lda = s.k + 5, ldb = (s.transposed ? s.k : s.n) + 3, ldc = s.n + 7;
  std::vector<float> a(static_cast<std::size_t>(s.m) * lda),
      b(static_cast<std::size_t>(s.transposed ? s.n : s.k) * ldb);
  std::vector<float> c(static_cast<std::size_t>(s.m) * ldc);
  for (float& x : a) x = value(random);
  for (float& x : b) x = value(random);
  for (float& x : c) x = value(random);
  const std::vector<float> before = c;

  std::vector<float> packed(packed_floats(s.k, s.n), -99.0f);
  if (s.transposed)
    pack_transposed(b.data(), ldb, s.n, s.k, packed.data());
  else
    pack_rows(b.data(), ldb, s.k, s.n, packed.data());
  packed_product(s.m, a.data(), lda, {packed.data(), s.k, s.n}, s.alpha, s.beta, c.data(), ldc);

  for (int i = 0; i < s.m; ++i)
    for (int j = 0; j < ldc; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * ldc + static_cast<std::size_t>(j);
      if (j >= s.n) {
        ASSERT_EQ(before[at], c[at]) << "wrote past the last column at row " << i << " column " << j;
        continue;
      }
      double sum = 0.0;
      for (int p = 0; p < s.k; ++p) {
        const float bv =
            s.transposed ? b[static_cast<std::size_t>(j) * ldb + p] : b[static_cast<std::size_t>(p) * ldb + j];
        sum += static_cast<double>(a[static_cast<std::size_t>(i) * lda + p]) * bv;
      }
      const double want = s.alpha * sum + (s.beta == 0.0f ? 0.0 : s.beta * static_cast<double>(before[at]));
      ASSERT_NEAR(want, c[at], 1e-5 * (1.0 + std::sqrt(static_cast<double>(s.k)))) << "row " << i << " column " << j;
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<Kernel, Shape>>& param) {
  const Kernel kernel = std::get<0>(param.param);
  const Shape& s = std::get<1>(param.param);
  return std::string(kernel == Kernel::avx512 ? "avx512" : "avx2") + "_" + std::to_string(s.m) + "x" +
         std::to_string(s.n) + "x" + std::to_string(s.k) + (s.transposed ? "_transposed" : "") +
         (s.beta != 0.0f ? "_added" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackedProduct,
    testing::Combine(
        testing::Values(Kernel::avx512, Kernel::avx2),
        testing::Values(
            Shape{1, 1, 1, true, 1.0f, 0.0f},         // the smallest
            Shape{6, 64, 128, true, 1.0f, 0.0f},      // one whole tile, panel, stretch
            Shape{13, 130, 300, true, 0.5f, 0.0f},    // each cut short
            Shape{125, 384, 384, true, 1.0f, 0.0f},   // a block of positions' projection
            Shape{64, 1500, 64, true, 0.125f, 0.0f},  // a head's scores
            Shape{64, 64, 1500, false, 1.0f, 0.0f},   // a head's weighted values
            Shape{7, 33, 257, false, 1.0f, 0.25f},    // C kept in part
            Shape{5, 100, 129, true, 2.0f, 1.0f},     // C added to
            Shape{19, 200, 40, false, 1.0f, 0.5f},    // a last panel of 8 columns: half a stripe
            Shape{3, 76, 260, true, 1.0f, 1.0f},      // a panel of 12 columns after a whole one, C added to
            Shape{400, 70, 130, true, 1.0f, 0.0f}     // more rows than the AVX2 kernel takes at once
        )
    ),
    case_name
);

// The kernels run uninstrumented in a sanitised build; a product whose
// operands are a float short must still be reported, before anything is
// written.
TEST(PackedProductOperands, AFloatShortIsReportedInASanitisedBuild) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only a sanitised build checks the operands";
#else
  if (!packed_products_supported()) GTEST_SKIP() << "the processor has neither AVX-512 nor AVX2 with FMA";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int m = 7, n = 70, k = 130;
  const std::vector<float> packed(packed_floats(k, n), 1.0f);
  const PackedMatrix b{packed.data(), k, n};
  for (const bool short_a : {true, false}) {
    SCOPED_TRACE(short_a ? "A short" : "C short");
    std::vector<float> a(static_cast<std::size_t>(m) * k - (short_a ? 1 : 0), 1.0f);
    std::vector<float> c(static_cast<std::size_t>(m) * n - (short_a ? 0 : 1), 0.0f);
    const std::vector<float> c_before = c;
    EXPECT_DEATH(packed_product(m, a.data(), k, b, 1.0f, 0.0f, c.data(), n), "AddressSanitizer");
    EXPECT_EQ(c, c_before);
  }
#endif
}

}  // namespace
}  // namespace tovrin::speech
