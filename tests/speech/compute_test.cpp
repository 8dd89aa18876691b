// The pool's store of buffers: a pass's memory is handed to the next pass,
// never to two holders at once, and a small request does not take a block
// kept for a much larger one.
#include <gtest/gtest.h>

#include <utility>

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

}  // namespace
}  // namespace tovrin::speech
