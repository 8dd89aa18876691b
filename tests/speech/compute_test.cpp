// The pool's store of buffers: a pass's memory is handed to the next pass,
// never to two holders at once, and a small request does not take a block
// kept for a much larger one. And the row kernels, uninstrumented in a
// sanitised build, still have a bad row reported there.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sidecars/tovrin/speech/compute.h"

namespace tovrin::speech {
namespace {

TEST(ComputeBuffer, GivenBackMemoryServesTheNextPassOnce) {
  Compute compute(2);
  float* first = nullptr;
  {
    Compute::Buffer b = compute.buffer(1000);
    first = b.get();
    b.get()[999] = 1.0f;  // the whole size asked is usable
  }
  Compute::Buffer again = compute.buffer(1000);
  EXPECT_EQ(again.get(), first);
  // Held, so a second request gets other memory.
  Compute::Buffer other = compute.buffer(1000);
  EXPECT_NE(other.get(), first);
}

TEST(ComputeBuffer, MovedHandleGivesItsBlockBackOnce) {
  Compute compute(1);
  float* block = nullptr;
  {
    Compute::Buffer a = compute.buffer(500);
    block = a.get();
    Compute::Buffer b = std::move(a);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from handle is empty
    Compute::Buffer c;
    c = std::move(b);
    EXPECT_EQ(c.get(), block);
  }
  // Given back once: two holders at once never share it.
  Compute::Buffer x = compute.buffer(500);
  Compute::Buffer y = compute.buffer(500);
  EXPECT_NE(x.get(), y.get());
  EXPECT_TRUE(x.get() == block || y.get() == block);
}

TEST(ComputeBuffer, SmallRequestsLeaveLargeBlocks) {
  struct Case {
    std::size_t kept, asked;
    bool reused;
  };
  for (const Case& c :
       {Case{1000, 1000, true}, Case{1000, 500, true}, Case{1000, 499, false}, Case{1000, 1001, false}}) {
    SCOPED_TRACE(std::to_string(c.kept) + " kept, " + std::to_string(c.asked) + " asked");
    Compute compute(1);
    float* kept = compute.buffer(c.kept).get();  // handed back at once
    Compute::Buffer b = compute.buffer(c.asked);
    EXPECT_EQ(b.get() == kept, c.reused);
  }
}

// Each buffer one float short in turn: the call is reported before any
// kernel writes, on one thread and on the pool.
TEST(RowKernelOperands, AFloatShortIsReportedInASanitisedBuild) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only a sanitised build checks the rows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::int64_t rows = 3, cols = 40;
  const auto floats = [](std::int64_t count, bool short_one) {
    return std::vector<float>(static_cast<std::size_t>(count - (short_one ? 1 : 0)), 0.5f);
  };
  Compute compute(2);
  struct Case {
    const char* name;
    std::function<void(bool)> call;  // with the buffer it names a float short, or whole
    bool needs_f16c = false;
  };
  const Case cases[] = {
      {"softmax's rows",
       [&](bool short_one) {
         auto x = floats(rows * cols, short_one);
         softmax_rows(compute, x.data(), rows, cols, cols, -1);
       }},
      {"layer norm's output",
       [&](bool short_one) {
         const auto x = floats(rows * cols, false), w = floats(cols, false), b = floats(cols, false);
         auto y = floats(rows * cols, short_one);
         serial::layer_norm(x.data(), y.data(), rows, cols, w.data(), b.data());
       }},
      {"layer norm's bias",
       [&](bool short_one) {
         const auto x = floats(rows * cols, false), w = floats(cols, false), b = floats(cols, short_one);
         auto y = floats(rows * cols, false);
         layer_norm(compute, x.data(), y.data(), rows, cols, w.data(), b.data());
       }},
      {"gelu's bias",
       [&](bool short_one) {
         auto x = floats(rows * cols, false);
         const auto b = floats(cols, short_one);
         add_bias_gelu(compute, x.data(), rows, cols, b.data());
       }},
      {"the f16 product's weights",
       [&](bool short_one) {
         const std::vector<std::uint16_t> w(static_cast<std::size_t>(5 * cols - (short_one ? 1 : 0)), 0x3c00);
         const auto x = floats(2 * cols, false);
         auto out = floats(2 * 5, false);
         f16_dot_rows(compute, w.data(), 5, static_cast<int>(cols), x.data(), 2, out.data());
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_f16c && !f16_dot_supported()) continue;
    SCOPED_TRACE(c.name);
    c.call(false);  // whole buffers pass
    EXPECT_DEATH(c.call(true), "AddressSanitizer");
  }
#endif
}

}  // namespace
}  // namespace tovrin::speech
