#pragma once
// Weights kept in the ggml block formats the quantised model files use:
// 32 values a block, each block an f16 scale and small integers (q4_0:
// 4 bits less 8; q4_1: 4 bits plus an f16 minimum; q5_0 and q5_1 the same
// with a fifth bit kept apart; q8_0: signed bytes). A file's weight
// matrices stay in their blocks in memory, two to six times smaller than
// f32; products read a block, widen it to floats and use it at once, so
// they compute with exactly the values the blocks stand for; or, when
// asked, meet activations rounded to 8-bit blocks with integer sums.

#include <cstddef>
#include <cstdint>

namespace tovrin::speech {

class Compute;

inline constexpr int kBlockValues = 32;

// Tensor types in the file that are held in blocks.
inline constexpr std::int32_t kTypeQ4_0 = 2;
inline constexpr std::int32_t kTypeQ4_1 = 3;
inline constexpr std::int32_t kTypeQ5_0 = 6;
inline constexpr std::int32_t kTypeQ5_1 = 7;
inline constexpr std::int32_t kTypeQ8_0 = 8;

// Bytes of one block of `type`; 0 when the type is not a block format
// read here.
std::size_t block_bytes(std::int32_t type);
// "q4_0", ... for a block type; "" otherwise.
const char* block_type_name(std::int32_t type);
// The block type the weights of a file with this ftype (without its
// version thousands) are in, 0 for f32 and f16 files and unknown ftypes.
std::int32_t block_type_of_ftype(std::int32_t ftype);
// The ftype a writer states for weights in `type` blocks.
std::int32_t ftype_of_block_type(std::int32_t type);
// The version of the block layouts read here, as a quantised file states
// it in the thousands of its ftype.
inline constexpr std::int32_t kBlockLayoutVersion = 2;
inline constexpr std::int32_t kFtypeVersionFactor = 1000;

// count values (a multiple of 32) from their blocks.
void dequantise(std::int32_t type, const std::byte* blocks, float* out, std::int64_t count);
// The blocks for count values (a multiple of 32), rounded as the format's
// published reference rounds them.
void quantise(std::int32_t type, const float* in, std::byte* blocks, std::int64_t count);
// f32 to f16 bits, to nearest even; below the normal range gives zero.
std::uint16_t float_to_half(float value);

// One row of activations rounded to 8 bits for the integer products, a
// block of 32 values at a time: the scale d = max|x| / 127, the integers
// x * (1 / d) rounded to nearest (ties to even) and d times their sum,
// which meets the minimum of the formats that have one. All in f32, so
// any implementation of the same steps gets the same bytes from the same
// floats.
struct ActivationBlock {
  float scale = 0.0f;
  float sum = 0.0f;
  std::int8_t values[kBlockValues] = {};
};
// cols values (a multiple of 32) into cols / 32 blocks.
void quantise_activations(const float* x, int cols, ActivationBlock* out);

// How a product meets its rows of activations. `exact`: each block is
// widened to the floats it stands for. `integer`: each row is first
// rounded to 8-bit blocks (quantise_activations), then every block's 32
// products are summed as integers and scaled by d_w d_x, plus m_w times
// the activations' block sum where the format has a minimum: the products
// the block formats were made for, and cheaper than widening, at the cost
// of rounding the activations.
enum class Activations { exact, integer };

// A row-major matrix in blocks: `rows` rows of `cols` values, each row
// cols / 32 blocks.
struct BlockMatrix {
  std::int32_t type = 0;
  const std::byte* data = nullptr;
  int rows = 0;
  int cols = 0;

  explicit operator bool() const { return data != nullptr; }
  std::size_t row_bytes() const { return static_cast<std::size_t>(cols / kBlockValues) * block_bytes(type); }
  const std::byte* row(std::int64_t r) const { return data + static_cast<std::size_t>(r) * row_bytes(); }
};

// y[i][r] = dot(x row i, w row r) for i < m and r < w.rows, x rows of
// w.cols values, y rows `ldy` apart. With `compute`, spread over its
// threads; without, on the calling thread (inside a task of the pool).
// Many rows with exact activations go through BLAS on widened pieces of w.
void block_product(
    Compute* compute, const float* x, std::int64_t m, const BlockMatrix& w, float* y, std::int64_t ldy,
    Activations activations = Activations::exact
);

// Computes with the portable loops even where the processor has AVX2, so
// that tests check both forms on one machine.
void use_portable_block_kernels(bool portable);

}  // namespace tovrin::speech
