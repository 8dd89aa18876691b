// A damaged file costs at most its own size: counts and sizes the file
// claims are checked against the bytes left before anything is allocated
// for them. Every allocation of this program goes through the counting
// operators below, so this test has a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <unistd.h>

#include "speech/small_model.h"

namespace {
// Size in bytes of the largest single request, not a running total. Atomic because an allocation
// may come from whichever thread is running.
std::atomic<std::size_t> g_largest{0};

// An align of 0 means plain malloc. Failure comes back as null, so the throwing and the nothrow
// operators can share this and differ only in what they make of it.
void* counted(std::size_t size, std::size_t align) {
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once size is stored or another thread has
  // recorded at least as much.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // operator new must give a non-null pointer even for zero bytes, while malloc(0) may return
  // null, which counted_or_throw would turn into bad_alloc.
  if (size == 0) size = 1;
  // The size is rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at 64
  // become 163 / 64 * 64 = 128. The recorded figure stays 100.
  return align ? std::aligned_alloc(align, (size + align - 1) / align * align) : std::malloc(size);
}
void* counted_or_throw(std::size_t size, std::size_t align) {
  if (void* p = counted(size, align)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted_or_throw(n, 0); }
void* operator new[](std::size_t n) { return counted_or_throw(n, 0); }
// The nothrow forms call counted directly: an exception leaving a noexcept function would end the
// program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
// Memory from malloc and from aligned_alloc is both released by free, so every form of delete has
// the same body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tovrin::speech {
namespace {

TEST(ModelFileAllocation, ClaimsBeyondTheFileAllocateNothingLarge) {
  // The process id keeps runs at the same time out of each other's files.
  const auto dir = std::filesystem::path(testing::TempDir()) / ("speech-allocation-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const SmallModel good;
  good.write(dir / "good.bin");
  const std::string bytes = read_bytes(dir / "good.bin");
  const std::size_t vocab_at = good.vocabulary_at();
  const std::size_t tensors_at = good.tensors_at();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Cuts the good file to its first keep bytes, then overwrites integers in it. Offsets count from
  // the start of the file, so a cut does not shift them.
  auto with = [&](std::size_t keep, std::vector<std::pair<std::size_t, std::int32_t>> patches) {
    std::string b = bytes.substr(0, keep);
    for (auto [at, value] : patches) put_int32(b, at, value);
    return b;
  };
  // Some cases raise a claim, some shorten the file, some do both. The tensor case patches
  // nothing: its header stays true to the good file and only the data ends early.
  const Case cases[] = {
      {"vocabulary count in a short file", with(vocab_at + 64, {{vocab_at, 51863}})},
      {"token length", with(bytes.size(), {{vocab_at + 4, 0x7fffffff}})},
      {"token length in a short file", with(vocab_at + 64, {{vocab_at + 4, 1 << 30}})},
      {"tensor larger than the file", with(good.tensor_at("decoder.token_embedding.weight") + 200, {})},
      {"huge dimensions", with(bytes.size(), {{tensors_at + 12, 0x7fffffff}, {tensors_at + 16, 0x7fffffff}})},
      {"name length", with(bytes.size(), {{tensors_at + 4, 0x7fffffff}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir / "bad.bin", c.bytes);
    // Reset after the bad file is written, so the test's own strings and file buffers stay out of
    // the figure.
    g_largest = 0;
    const auto file = ModelFile::load(dir / "bad.bin");
    // Copied before the assertions, whose messages may allocate too.
    const std::size_t largest = g_largest;
    ASSERT_FALSE(file);
    // The limit is 256 * 1024 = 262144 bytes, far below a claim such as 1 << 30.
    EXPECT_LT(largest, std::size_t{256} << 10) << file.error();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrin::speech
