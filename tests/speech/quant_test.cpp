// The block formats of quantised model files: hand-made blocks read back as
// their published layouts say, and products over blocks agree with products
// over the widened values, for one row of activations (a decoding step)
// and for many (the encoder, the prompt), on the calling thread and split
// over the pool.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(
    Kernels, BlockFormats, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& param) { return param.param ? "portable" : "vectorised"; }
);

}  // namespace
}  // namespace tovrin::speech
