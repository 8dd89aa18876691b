// The block formats of quantised model files: hand-made blocks read back as
// their published layouts say, and products over blocks agree with products
// over the widened values, for one row of activations (a decoding step)
// and for many (the encoder, the prompt), on the calling thread and split
// over the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sidecars/tovrin/speech/compute.h"
#include "sidecars/tovrin/speech/quant.h"

namespace tovrin::speech {
namespace {

// Blocks built byte by byte: scale 0.5 (f16 0x3800), minimum -2 (0xc000);
// the 4-bit halves hold j in the low nibble of byte j and 15 - j in the
// high one; fifth bits 0 and 31 set.
std::vector<std::byte> hand_block(std::int32_t type) {
  std::vector<unsigned char> b;
  auto half = [&b](std::uint16_t h) {
    b.push_back(static_cast<unsigned char>(h & 0xff));
    b.push_back(static_cast<unsigned char>(h >> 8));
  };
  half(0x3800);
  if (type == kTypeQ4_1 || type == kTypeQ5_1) half(0xc000);
  if (type == kTypeQ5_0 || type == kTypeQ5_1)
    for (unsigned char c : {0x01, 0x00, 0x00, 0x80}) b.push_back(c);
  if (type == kTypeQ8_0) {
    for (int j = 0; j < 32; ++j) b.push_back(static_cast<unsigned char>(static_cast<signed char>(j - 16)));
  } else {
    for (int j = 0; j < 16; ++j) b.push_back(static_cast<unsigned char>(j | ((15 - j) << 4)));
  }
  std::vector<std::byte> out(b.size());
  std::memcpy(out.data(), b.data(), b.size());
  return out;
}

// Every case runs with the AVX2 kernels (where the processor has them) and
// with the portable loops.
class BlockFormats : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_portable_block_kernels(GetParam()); }
  void TearDown() override { use_portable_block_kernels(false); }
};

TEST_P(BlockFormats, HandMadeBlocksReadAsTheirLayoutsSay) {
  struct Case {
    std::int32_t type;
    std::size_t bytes;
    std::vector<std::pair<int, float>> values;  // index, value
  };
  const Case cases[] = {
      // (q - 8) d
      {kTypeQ4_0, 18, {{0, -4.0f}, {5, -1.5f}, {15, 3.5f}, {16, 3.5f}, {30, -3.5f}, {31, -4.0f}}},
      // q d + m
      {kTypeQ4_1, 20, {{0, -2.0f}, {5, 0.5f}, {15, 5.5f}, {16, 5.5f}, {30, -1.5f}, {31, -2.0f}}},
      // (q + 16 fifth - 16) d: value 0 and value 31 have their fifth bit
      {kTypeQ5_0, 22, {{0, 0.0f}, {5, -5.5f}, {15, -0.5f}, {16, -0.5f}, {30, -7.5f}, {31, 0.0f}}},
      {kTypeQ5_1, 24, {{0, 6.0f}, {5, 0.5f}, {15, 5.5f}, {16, 5.5f}, {30, -1.5f}, {31, 6.0f}}},
      // signed bytes times d
      {kTypeQ8_0, 34, {{0, -8.0f}, {5, -5.5f}, {16, 0.0f}, {31, 7.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(block_type_name(c.type));
    const std::vector<std::byte> block = hand_block(c.type);
    ASSERT_EQ(c.bytes, block.size());
    EXPECT_EQ(c.bytes, block_bytes(c.type));
    std::vector<float> values(32);
    dequantise(c.type, block.data(), values.data(), 32);
    const BlockMatrix w{c.type, block.data(), 1, 32};
    for (const auto& [index, want] : c.values) {
      EXPECT_EQ(want, values[static_cast<std::size_t>(index)]) << "value " << index;
      // A product with a unit row picks the same value.
      std::vector<float> unit(32, 0.0f);
      unit[static_cast<std::size_t>(index)] = 1.0f;
      float got = -1.0f;
      block_product(nullptr, unit.data(), 1, w, &got, 1);
      EXPECT_EQ(want, got) << "value " << index;
    }
  }
  for (std::int32_t other : {0, 1, 4, 5, 9, 10}) EXPECT_EQ(0u, block_bytes(other)) << other;
}

// Quantising keeps each value within one step of its block (the format's
// rounding clamps the widest value's opposite by up to one step).
TEST_P(BlockFormats, QuantisedValuesStayWithinAStepOfTheOriginals) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(32 * 64);
  for (float& v : values) v = normal(random);
  values[40] = 0.0f;
  for (int j = 64; j < 96; ++j) values[static_cast<std::size_t>(j)] = 0.0f;  // a block of zeros
  for (std::int32_t type : {kTypeQ4_0, kTypeQ4_1, kTypeQ5_0, kTypeQ5_1, kTypeQ8_0}) {
    SCOPED_TRACE(block_type_name(type));
    std::vector<std::byte> blocks(values.size() / 32 * block_bytes(type));
    quantise(type, values.data(), blocks.data(), static_cast<std::int64_t>(values.size()));
    std::vector<float> back(values.size());
    dequantise(type, blocks.data(), back.data(), static_cast<std::int64_t>(values.size()));
    const float levels = type == kTypeQ8_0 ? 255.0f : type == kTypeQ5_0 || type == kTypeQ5_1 ? 31.0f : 15.0f;
    for (std::size_t b = 0; b < values.size() / 32; ++b) {
      float low = values[b * 32], high = low;
      for (std::size_t j = 0; j < 32; ++j) {
        low = std::min(low, values[b * 32 + j]);
        high = std::max(high, values[b * 32 + j]);
      }
      const float range = std::max(high, -low) * 2.0f;
      const float step = range / levels;
      for (std::size_t j = 0; j < 32; ++j)
        ASSERT_LE(std::abs(back[b * 32 + j] - values[b * 32 + j]), step * 1.01f + 1e-3f * range)
            << "block " << b << " value " << j;
    }
    for (int j = 64; j < 96; ++j) EXPECT_EQ(0.0f, back[static_cast<std::size_t>(j)]);
  }
}

// Products over blocks against the same product over the widened values
// in double precision, for every format, row count and way of running.
TEST_P(BlockFormats, ProductsAgreeWithTheWidenedWeights) {
  constexpr int kRows = 300;  // not a multiple of any piece
  constexpr int kCols = 96;
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> weights(kRows * kCols);
  for (float& v : weights) v = normal(random);
  Compute pool(2);
  for (std::int32_t type : {kTypeQ4_0, kTypeQ4_1, kTypeQ5_0, kTypeQ5_1, kTypeQ8_0}) {
    std::vector<std::byte> blocks(weights.size() / 32 * block_bytes(type));
    quantise(type, weights.data(), blocks.data(), static_cast<std::int64_t>(weights.size()));
    std::vector<float> widened(weights.size());
    dequantise(type, blocks.data(), widened.data(), static_cast<std::int64_t>(weights.size()));
    const BlockMatrix w{type, blocks.data(), kRows, kCols};
    for (int m : {1, 3, 4, 5, 37}) {
      std::vector<float> x(static_cast<std::size_t>(m * kCols));
      for (float& v : x) v = normal(random);
      for (Compute* compute : {static_cast<Compute*>(nullptr), &pool}) {
        SCOPED_TRACE(
            std::string(block_type_name(type)) + ", " + std::to_string(m) + " rows" + (compute ? ", pool" : ", caller")
        );
        const int ldy = kRows + 3;  // y rows apart by more than their width
        std::vector<float> y(static_cast<std::size_t>(m * ldy), 12345.0f);
        block_product(compute, x.data(), m, w, y.data(), ldy);
        for (int i = 0; i < m; ++i) {
          for (int r = 0; r < kRows; ++r) {
            double want = 0.0, scale = 0.0;
            for (int k = 0; k < kCols; ++k) {
              const double a = x[static_cast<std::size_t>(i * kCols + k)];
              const double b = widened[static_cast<std::size_t>(r * kCols + k)];
              want += a * b;
              scale += std::abs(a * b);
            }
            ASSERT_NEAR(want, y[static_cast<std::size_t>(i * ldy + r)], 1e-5 * scale + 1e-6)
                << "row " << i << " column " << r;
          }
          for (int r = kRows; r < ldy; ++r) ASSERT_EQ(12345.0f, y[static_cast<std::size_t>(i * ldy + r)]);
        }
      }
    }
  }
}

// Activations rounded to 8-bit blocks: scale max|x| / 127, to nearest with
// ties to even (a reference computing the same steps must get the same
// bytes), and the block's sum at that scale.
TEST(ActivationBlocks, RoundToNearestEvenOnTheBlocksOwnScale) {
  struct Case {
    const char* what;
    std::vector<float> values;  // the rest of the block is zero
    float scale;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"scale one: ties go to the even neighbour",
       {127.0f, 2.5f, 3.5f, -2.5f, -0.5f, 0.49f, -1.51f},
       1.0f,
       {127, 2, 4, -2, 0, 0, -2}},
      {"scale two", {254.0f, 5.0f, 7.0f, -3.0f, 1.0f}, 2.0f, {127, 2, 4, -2, 0}},
      {"the widest value negative", {-63.5f, 31.75f, 0.25f}, 0.5f, {-127, 64, 0}},
      {"all zero", {}, 0.0f, {0}},
      {"below the normal range", {1e-39f, -1e-39f}, 1e-39f / 127.0f, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> x(64, 0.0f);
    std::copy(c.values.begin(), c.values.end(), x.begin());
    for (std::size_t j = 0; j < 32; ++j) x[32 + j] = static_cast<float>(j) - 16.0f;  // a second block, apart
    ActivationBlock blocks[2];
    quantise_activations(x.data(), 64, blocks);
    EXPECT_EQ(c.scale, blocks[0].scale);
    int sum = 0;
    for (std::size_t j = 0; j < 32; ++j) {
      const int want = j < c.want.size() ? c.want[j] : 0;
      EXPECT_EQ(want, blocks[0].values[j]) << "value " << j;
      sum += blocks[0].values[j];
    }
    EXPECT_EQ(c.scale * static_cast<float>(sum), blocks[0].sum);
    EXPECT_EQ(16.0f / 127.0f, blocks[1].scale);
    EXPECT_EQ(-127, blocks[1].values[0]);
    EXPECT_EQ(119, blocks[1].values[31]);  // 15 * 127 / 16 = 119.06
  }
}

// The integer products against the plain sum of the widened weights times
// the rounded activations, in double precision: the two differ only in the
// order of float additions, while a wrong integer (a nibble, a fifth bit,
// a sign, a saturated pair, a missing minimum) or a product with the
// unrounded activations is off by far more. Shapes from one block to a
// wide MLP row, one row of activations and several (duplicated prompt
// positions), on the calling thread and over the pool.
TEST_P(BlockFormats, IntegerProductsAgreeWithTheRoundedActivations) {
  struct ProductShape {
    int rows, cols;
    std::vector<int> ms;
  };
  const ProductShape shapes[] = {{1, 32, {1}}, {7, 96, {1, 2, 5}}, {300, 384, {1, 2}}, {64, 3072, {1}}};
  std::mt19937 random(23);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Compute pool(2);
  for (const ProductShape& shape : shapes) {
    std::vector<float> weights(static_cast<std::size_t>(shape.rows) * static_cast<std::size_t>(shape.cols));
    for (float& v : weights) v = normal(random);
    for (std::int32_t type : {kTypeQ4_0, kTypeQ4_1, kTypeQ5_0, kTypeQ5_1, kTypeQ8_0}) {
      std::vector<std::byte> blocks(weights.size() / 32 * block_bytes(type));
      quantise(type, weights.data(), blocks.data(), static_cast<std::int64_t>(weights.size()));
      std::vector<float> widened(weights.size());
      dequantise(type, blocks.data(), widened.data(), static_cast<std::int64_t>(weights.size()));
      const BlockMatrix w{type, blocks.data(), shape.rows, shape.cols};
      for (int m : shape.ms) {
        std::vector<float> x(static_cast<std::size_t>(m * shape.cols));
        for (float& v : x) v = normal(random) * 3.0f;
        std::vector<ActivationBlock> rounded(x.size() / 32);
        for (int i = 0; i < m; ++i)
          quantise_activations(
              x.data() + i * shape.cols, shape.cols, rounded.data() + static_cast<std::ptrdiff_t>(i * shape.cols / 32)
          );
        for (Compute* compute : {static_cast<Compute*>(nullptr), &pool}) {
          SCOPED_TRACE(
              std::string(block_type_name(type)) + ", " + std::to_string(shape.rows) + "x" +
              std::to_string(shape.cols) + ", " + std::to_string(m) + " rows" + (compute ? ", pool" : ", caller")
          );
          const int ldy = shape.rows + 1;
          std::vector<float> y(static_cast<std::size_t>(m * ldy), 12345.0f);
          block_product(compute, x.data(), m, w, y.data(), ldy, Activations::integer);
          for (int i = 0; i < m; ++i) {
            for (int r = 0; r < shape.rows; ++r) {
              double want = 0.0, scale = 0.0;
              for (int k = 0; k < shape.cols; ++k) {
                const ActivationBlock& a = rounded[static_cast<std::size_t>((i * shape.cols + k) / 32)];
                const double term = static_cast<double>(widened[static_cast<std::size_t>(r * shape.cols + k)]) *
                                    a.values[k % 32] * a.scale;
                want += term;
                scale += std::abs(term);
              }
              ASSERT_NEAR(want, y[static_cast<std::size_t>(i * ldy + r)], 1e-5 * scale + 1e-6)
                  << "row " << i << " column " << r;
            }
            ASSERT_EQ(12345.0f, y[static_cast<std::size_t>(i * ldy + shape.rows)]);
          }
        }
      }
    }
  }
}

// The largest products the bytes allow, where 16-bit pair sums come
// closest to overflowing: every weight at its format's extreme integer
// (q8_0's -128, which no quantiser writes but a file may hold) against
// activations of +-127 of the matching sign.
TEST_P(BlockFormats, ExtremeIntegersDoNotSaturate) {
  struct Case {
    std::int32_t type;
    int weight;   // the integer every value holds, before any offset
    float value;  // what that stands for at scale 1 (minimum 0)
  };
  const Case cases[] = {
      {kTypeQ4_0, 0, -8.0f},  {kTypeQ4_1, 15, 15.0f},     {kTypeQ5_0, 0, -16.0f},
      {kTypeQ5_1, 31, 31.0f}, {kTypeQ8_0, -128, -128.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(block_type_name(c.type));
    const std::size_t size = block_bytes(c.type);
    std::vector<unsigned char> raw(size * 2, 0);
    for (std::size_t b = 0; b < 2; ++b) {
      unsigned char* block = raw.data() + b * size;
      block[1] = 0x3c;  // f16 1.0; any minimum stays 0
      if (c.type == kTypeQ8_0) {
        for (std::size_t j = 2; j < size; ++j)
          block[j] = static_cast<unsigned char>(static_cast<signed char>(c.weight));
      } else {
        const auto nibble = static_cast<unsigned char>(c.weight & 0x0f);
        for (std::size_t j = size - 16; j < size; ++j) block[j] = static_cast<unsigned char>(nibble | (nibble << 4));
        if (c.type == kTypeQ5_1)
          for (std::size_t j = 4; j < 8; ++j) block[j] = 0xff;
      }
    }
    std::vector<std::byte> blocks(raw.size());
    std::memcpy(blocks.data(), raw.data(), raw.size());
    std::vector<float> widened(64);
    dequantise(c.type, blocks.data(), widened.data(), 64);
    ASSERT_EQ(c.value, widened[0]);
    ASSERT_EQ(c.value, widened[63]);
    const BlockMatrix w{c.type, blocks.data(), 1, 64};
    const float sign = c.value < 0 ? -1.0f : 1.0f;
    std::vector<float> x(64, sign * 127.0f);  // scale 1: every byte 127 of the weights' sign
    float y = 0.0f;
    block_product(nullptr, x.data(), 1, w, &y, 1, Activations::integer);
    EXPECT_EQ(64.0f * std::abs(c.value) * 127.0f, y);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, BlockFormats, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& param) { return param.param ? "portable" : "vectorised"; }
);

}  // namespace
}  // namespace tovrin::speech
