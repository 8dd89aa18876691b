#include "sidecars/tovrin/speech/compute.h"

#include "sidecars/tovrin/speech/packed.h"
#include "sidecars/tovrin/speech/unchecked.h"

#include <cblas.h>
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

namespace tovrin::speech {

namespace {
// Elementary steps below which one thread does the work alone.
constexpr std::int64_t kMinParallelWork = 32768;
// Multiply-adds below which a product runs on one BLAS thread, and below
// which an attention (queries x keys x width) runs on the calling thread.
// A decoding step's one-row products of 768 x 768 and larger run 1.86x
// faster on two threads than on one (speech_bench, "where splitting
// pays", two cores to itself); a worker waiting awake takes a part within
// a microsecond, so below a part of a few microseconds (2^17 multiply-adds
// at about 20 a nanosecond) the split no longer pays.
constexpr double kMinParallelProduct = 1 << 17;
constexpr double kMinParallelAttention = 1 << 17;
// Rows of x from which an f16 product converts its weights to f32 for
// BLAS: from there BLAS's kernel wins over the dot products (speech_bench,
// "a prompt's product").
constexpr std::int64_t kMinBlasRows = 8;
// Parts of a parallel loop per thread at most, for work of at least
// kMinSharedWork elementary steps; smaller work goes in one part a thread.
// Each part taken moves the part counter's cache line from one core to
// the other, which on a virtual machine can take a microsecond: a decoding
// step's some fifty products of a few hundred thousand steps each ran
// 3-7 % faster in one part a thread (base shape, 2.35-2.49 against
// 2.53-2.70 ms a token), while for a larger loop the rest, held back by a
// worker the machine stopped mid-part, is worth the cost.
constexpr std::int64_t kPartsPerThread = 4;
constexpr std::int64_t kMinSharedWork = std::int64_t{1} << 21;
// How long a worker stays awake after its part, for the next one.
constexpr auto kAwake = std::chrono::microseconds(200);
// exp(x): Cephes' polynomial on x - k ln 2, scaled by 2^k; within two ulp
// of the true value, clamped to the normal range, and free of calls and
// branches so that the loops using it are vectorised (the scalar library
// call made the encoder's softmax a third of its time).
TOVRIN_UNCHECKED inline float exp_fast(float x) {
  x = x < -87.3f ? -87.3f : x;
  x = x > 88.3f ? 88.3f : x;
  // Round to nearest with the 1.5 * 2^23 trick.
  const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  float r = x - k * 0.693359375f;
  r = r - k * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  // The builtin, not std::bit_cast: an instrumented library function would
  // not be inlined here, nor the loops around it vectorised.
  return p * __builtin_bit_cast(float, (static_cast<std::int32_t>(k) + 127) << 23);
}

// erf(x) after Abramowitz and Stegun 7.1.26: absolute error below 1.5e-7,
// the float's own resolution near 1.
TOVRIN_UNCHECKED inline float erf_fast(float x) {
  const float a = x < 0.0f ? -x : x;
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  float y = 1.061405429f;
  y = y * t - 1.453152027f;
  y = y * t + 1.421413741f;
  y = y * t - 0.284496736f;
  y = y * t + 0.254829592f;
  y = 1.0f - y * t * exp_fast(-a * a);
  return x < 0.0f ? -y : y;
}

// Sum and maximum in eight lanes, which the compiler keeps in vector
// registers.
TOVRIN_UNCHECKED inline float sum(const float* x, std::int64_t n) {
  float lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) lanes[j] += x[i + j];
  float total = 0.0f;
  for (; i < n; ++i) total += x[i];
  for (float lane : lanes) total += lane;
  return total;
}

TOVRIN_UNCHECKED inline float maximum(const float* x, std::int64_t n) {
  float lanes[8];
  for (float& lane : lanes) lane = x[0];
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) lanes[j] = x[i + j] > lanes[j] ? x[i + j] : lanes[j];
  float top = x[0];
  for (; i < n; ++i) top = x[i] > top ? x[i] : top;
  for (float lane : lanes) top = lane > top ? lane : top;
  return top;
}

// The row kernels, built for AVX2 as well as the baseline; the loader
// picks one for the machine. Uninstrumented in a sanitised build, as are the
// helpers above that they inline (unchecked.h): their callers check the rows.
#define TOVRIN_ROW_KERNEL TOVRIN_UNCHECKED __attribute__((target_clones("avx512f", "avx2", "default")))

TOVRIN_ROW_KERNEL void softmax_row(float* row, std::int64_t valid, std::int64_t cols) {
  const float top = maximum(row, valid);
  for (std::int64_t i = 0; i < valid; ++i) row[i] = exp_fast(row[i] - top);
  const float inv = 1.0f / sum(row, valid);
  for (std::int64_t i = 0; i < valid; ++i) row[i] *= inv;
  for (std::int64_t i = valid; i < cols; ++i) row[i] = 0.0f;
}

TOVRIN_ROW_KERNEL void bias_gelu_row(float* row, const float* bias, std::int64_t cols) {
  for (std::int64_t i = 0; i < cols; ++i) {
    const float v = row[i] + bias[i];
    row[i] = 0.5f * v * (1.0f + erf_fast(v * 0.70710678118654752f));
  }
}

TOVRIN_ROW_KERNEL void layer_norm_row(
    const float* in, float* out, std::int64_t cols, const float* weight, const float* bias
) {
  const float mean = sum(in, cols) / static_cast<float>(cols);
  float lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= cols; i += 8)
    for (int j = 0; j < 8; ++j) lanes[j] += (in[i + j] - mean) * (in[i + j] - mean);
  float squares = 0.0f;
  for (; i < cols; ++i) squares += (in[i] - mean) * (in[i] - mean);
  for (float lane : lanes) squares += lane;
  const float scale = 1.0f / std::sqrt(squares / static_cast<float>(cols) + 1e-5f);
  for (std::int64_t c = 0; c < cols; ++c) out[c] = (in[c] - mean) * scale * weight[c] + bias[c];
}

// `rows` rows of `cols` floats, `ld` apart: what a row kernel reaches.
void check_rows(const float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld, bool write) {
  for (std::int64_t r = 0; r < rows; ++r) expect_addressable(x + r * ld, static_cast<std::size_t>(cols), write);
}

void check_layer_norm(
    const float* x, float* y, std::int64_t rows, std::int64_t cols, const float* weight, const float* bias
) {
  check_rows(x, rows, cols, cols, false);
  check_rows(y, rows, cols, cols, true);
  check_rows(weight, 1, cols, cols, false);
  check_rows(bias, 1, cols, cols, false);
}

void check_bias_gelu(const float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  check_rows(x, rows, cols, cols, true);
  check_rows(bias, 1, cols, cols, false);
}

}  // namespace

Compute::Compute(int threads)
    : threads_(std::max(1, threads)),
      min_parallel_product_(kMinParallelProduct),
      min_parallel_attention_(kMinParallelAttention),
      next_part_(0) {
  // BLAS runs single-threaded inside our own threads: its own pool would
  // spin between calls, taking the cores our loops need.
  if (openblas_get_num_threads() != 1) openblas_set_num_threads(1);
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker(); });
}

Compute::~Compute() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

Compute::Buffer& Compute::Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Compute::Buffer::reset() {
  if (data_ && owner_) {
    std::lock_guard lock(owner_->store_mutex_);
    owner_->store_.emplace_back(size_, std::move(data_));
  }
  data_.reset();
  owner_ = nullptr;
  size_ = 0;
}

Compute::Buffer Compute::buffer(std::size_t count) {
  Buffer out;
  out.owner_ = this;
  {
    std::lock_guard lock(store_mutex_);
    auto best = store_.end();
    for (auto it = store_.begin(); it != store_.end(); ++it)
      // A block more than twice the size asked would be lost to the larger
      // request it was kept for.
      if (it->first >= count && it->first / 2 <= count && (best == store_.end() || it->first < best->first)) best = it;
    if (best != store_.end()) {
      out.size_ = best->first;
      out.data_ = std::move(best->second);
      store_.erase(best);
      return out;
    }
  }
  out.size_ = std::max<std::size_t>(count, 1);
  out.data_ = std::make_unique_for_overwrite<float[]>(out.size_);
  return out;
}

namespace {

// Waits awake, for up to kAwake, until `done` holds; says whether it did.
template <typename Done>
bool wait_awake(Done done) {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  for (int spin = 1; !done(); ++spin) {
    _mm_pause();
    if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) return done();
  }
  return true;
}

}  // namespace

void Compute::worker() {
  std::uint64_t seen = 0;
  for (;;) {
    auto woken = [&] {
      return generation_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_acquire);
    };
    if (!wait_awake(woken)) {
      std::unique_lock lock(mutex_);
      start_.wait(lock, woken);
    }
    if (stopping_) return;
    seen = generation_.load(std::memory_order_acquire);
    run_parts();
  }
}

void Compute::run_parts() {
  for (;;) {
    const std::uint64_t taken = next_part_.fetch_add(1, std::memory_order_acq_rel);
    const auto parts = static_cast<std::int64_t>(taken >> 32);
    const auto part = static_cast<std::int64_t>(taken & 0xffffffffu);
    if (part >= parts) return;
    const std::function<void(std::int64_t, std::int64_t)>& body = *body_;
    const std::int64_t begin = n_ * part / parts;
    const std::int64_t end = n_ * (part + 1) / parts;
    if (begin < end) body(begin, end);
    if (parts_done_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
  }
}

void Compute::parallel_for(
    std::int64_t n, std::int64_t cost, const std::function<void(std::int64_t, std::int64_t)>& body
) {
  if (n <= 0) return;
  if (threads_ == 1 || n == 1 || n * cost < kMinParallelWork) {
    body(0, n);
    return;
  }
  // A few parts for each thread, none below kMinParallelWork: a worker
  // the machine stops in the middle of its part then holds back a small
  // share of the work, which the others finish around it.
  const std::int64_t per_thread = n * cost < kMinSharedWork ? 1 : kPartsPerThread;
  const std::int64_t parts =
      std::max<std::int64_t>(threads_, std::min({n * cost / kMinParallelWork, n, std::int64_t{threads_} * per_thread}));
  body_ = &body;
  n_ = n;
  parts_done_.store(0, std::memory_order_relaxed);
  next_part_.store(static_cast<std::uint64_t>(parts) << 32, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  run_parts();
  // The last part is most often a worker's, ending a few microseconds
  // after the caller's: waking from a sleep would take longer.
  auto all_done = [&] { return parts_done_.load(std::memory_order_acquire) == parts; };
  if (!wait_awake(all_done)) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, all_done);
  }
  body_ = nullptr;
}

void Compute::run_tasks(std::int64_t count, const std::function<void(std::int64_t, int)>& body) {
  if (count <= 0) return;
  if (threads_ == 1 || count == 1) {
    for (std::int64_t task = 0; task < count; ++task) body(task, 0);
    return;
  }
  std::atomic<std::int64_t> next{0};
  // One part per thread, each part the thread's worker index.
  parallel_for(threads_, kMinParallelWork, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t worker = first; worker < last; ++worker)
      for (std::int64_t task; (task = next.fetch_add(1, std::memory_order_relaxed)) < count;)
        body(task, static_cast<int>(worker));
  });
}

namespace {

void blas(
    bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
    float beta, float* c, int ldc
) {
  if (m == 1) {
    // One row (a decoding step): sgemm would first copy all of B into its
    // packed form, which for the logits is the whole embedding.
    cblas_sgemv(
        CblasRowMajor, trans_b ? CblasNoTrans : CblasTrans, trans_b ? n : k, trans_b ? k : n, alpha, b, ldb, a,
        trans_a ? lda : 1, beta, c, 1
    );
    return;
  }
  cblas_sgemm(
      CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda,
      b, ldb, beta, c, ldc
  );
}

void blas(
    bool trans_a, bool trans_b, int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb,
    double beta, double* c, int ldc
) {
  cblas_dgemm(
      CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda,
      b, ldb, beta, c, ldc
  );
}

// Splits a product over the pool: by rows of C when there are enough of
// them, else by its columns; each part is one single-threaded BLAS call.
template <typename T>
void split_gemm(
    Compute& compute, bool trans_a, bool trans_b, int m, int n, int k, T alpha, const T* a, int lda, const T* b,
    int ldb, T beta, T* c, int ldc
) {
  const int parts = compute.threads();
  if (parts == 1 || static_cast<double>(m) * n * k < compute.min_parallel_product()) {
    blas(trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const bool by_rows = m >= 4 * parts;
  const int extent = by_rows ? m : n;
  compute.parallel_for(parts, kMinParallelWork, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t p = first; p < last; ++p) {
      const int from = static_cast<int>(extent * p / parts);
      const int to = static_cast<int>(extent * (p + 1) / parts);
      if (from == to) continue;
      if (by_rows)
        blas(
            trans_a, trans_b, to - from, n, k, alpha, trans_a ? a + from : a + static_cast<std::ptrdiff_t>(from) * lda,
            lda, b, ldb, beta, c + static_cast<std::ptrdiff_t>(from) * ldc, ldc
        );
      else
        blas(
            trans_a, trans_b, m, to - from, k, alpha, a, lda,
            trans_b ? b + static_cast<std::ptrdiff_t>(from) * ldb : b + from, ldb, beta, c + from, ldc
        );
    }
  });
}

}  // namespace

void Compute::gemm(
    bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
    float beta, float* c, int ldc
) {
  split_gemm(*this, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void Compute::gemm(
    bool trans_a, bool trans_b, int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb,
    double beta, double* c, int ldc
) {
  split_gemm(*this, trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

std::string blas_core() {
  const char* name = openblas_get_corename();
  return name ? name : "unknown";
}

void layer_norm(
    Compute& compute, const float* x, float* y, std::int64_t rows, std::int64_t cols, const float* weight,
    const float* bias
) {
  check_layer_norm(x, y, rows, cols, weight, bias);
  compute.parallel_for(rows, cols * 4, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) layer_norm_row(x + r * cols, y + r * cols, cols, weight, bias);
  });
}

void add_bias_gelu(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  check_bias_gelu(x, rows, cols, bias);
  compute.parallel_for(rows, cols * 16, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) bias_gelu_row(x + r * cols, bias, cols);
  });
}

void add_bias(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  compute.parallel_for(rows, cols, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* row = x + r * cols;
      for (std::int64_t i = 0; i < cols; ++i) row[i] += bias[i];
    }
  });
}

namespace {

// Uninstrumented too; f16_dot_rows checks the weights, x and out first.
#define TOVRIN_F16_KERNEL TOVRIN_UNCHECKED __attribute__((target("avx2,f16c,fma")))

TOVRIN_F16_KERNEL inline float lanes_sum(__m256 acc) {
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
  return _mm_cvtss_f32(half);
}

TOVRIN_F16_KERNEL void halves_to_floats(const std::uint16_t* in, float* out, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  for (; i < count; ++i) out[i] = _cvtsh_ss(in[i]);
}

TOVRIN_F16_KERNEL inline __m256 halves_at(const std::uint16_t* row, int k) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
}

// Rows [begin, end) of `rows` against every row of x. Four rows of x at a
// time share each converted row of weights and keep four sums going at
// once; a single row of x (a decoding step) keeps four sums over
// alternate stretches instead.
TOVRIN_F16_KERNEL void f16_dot_block(
    const std::uint16_t* rows, std::int64_t begin, std::int64_t end, int n, const float* x, std::int64_t x_rows,
    std::int64_t count, float* out
) {
  for (std::int64_t r = begin; r < end; ++r) {
    const std::uint16_t* row = rows + r * n;
    std::int64_t j = 0;
    for (; j + 4 <= x_rows; j += 4) {
      const float* x0 = x + j * n;
      const float* x1 = x0 + n;
      const float* x2 = x1 + n;
      const float* x3 = x2 + n;
      __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(),
             acc3 = _mm256_setzero_ps();
      int k = 0;
      for (; k + 8 <= n; k += 8) {
        const __m256 w = halves_at(row, k);
        acc0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(x0 + k), acc0);
        acc1 = _mm256_fmadd_ps(w, _mm256_loadu_ps(x1 + k), acc1);
        acc2 = _mm256_fmadd_ps(w, _mm256_loadu_ps(x2 + k), acc2);
        acc3 = _mm256_fmadd_ps(w, _mm256_loadu_ps(x3 + k), acc3);
      }
      float t0 = lanes_sum(acc0), t1 = lanes_sum(acc1), t2 = lanes_sum(acc2), t3 = lanes_sum(acc3);
      for (; k < n; ++k) {
        const float w = _cvtsh_ss(row[k]);
        t0 += w * x0[k];
        t1 += w * x1[k];
        t2 += w * x2[k];
        t3 += w * x3[k];
      }
      out[j * count + r] = t0;
      out[(j + 1) * count + r] = t1;
      out[(j + 2) * count + r] = t2;
      out[(j + 3) * count + r] = t3;
    }
    for (; j < x_rows; ++j) {
      const float* xj = x + j * n;
      __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(),
             acc3 = _mm256_setzero_ps();
      int k = 0;
      for (; k + 32 <= n; k += 32) {
        acc0 = _mm256_fmadd_ps(halves_at(row, k), _mm256_loadu_ps(xj + k), acc0);
        acc1 = _mm256_fmadd_ps(halves_at(row, k + 8), _mm256_loadu_ps(xj + k + 8), acc1);
        acc2 = _mm256_fmadd_ps(halves_at(row, k + 16), _mm256_loadu_ps(xj + k + 16), acc2);
        acc3 = _mm256_fmadd_ps(halves_at(row, k + 24), _mm256_loadu_ps(xj + k + 24), acc3);
      }
      for (; k + 8 <= n; k += 8) acc0 = _mm256_fmadd_ps(halves_at(row, k), _mm256_loadu_ps(xj + k), acc0);
      float total = lanes_sum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
      for (; k < n; ++k) total += _cvtsh_ss(row[k]) * xj[k];
      out[j * count + r] = total;
    }
  }
}

}  // namespace

bool f16_dot_supported() {
  // F16C is read from CPUID leaf 1 (ECX bit 29) directly: clang before 17
  // does not know "f16c" as a __builtin_cpu_supports feature.
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
}

void f16_dot_rows(
    Compute& compute, const std::uint16_t* rows, std::int64_t count, int n, const float* x, std::int64_t x_rows,
    float* out
) {
  expect_addressable(rows, static_cast<std::size_t>(count * n), false);
  check_rows(x, x_rows, n, n, false);
  check_rows(out, x_rows, count, count, true);
  if (x_rows >= kMinBlasRows) {
    // Many rows of x (a prompt): f32 copies of a tile of the rows at a time.
    // The tiles start at fixed rows whatever the thread count, so each
    // result comes from the same call.
    constexpr std::int64_t kTile = 128;
    const std::int64_t tiles = (count + kTile - 1) / kTile;
    compute.parallel_for(tiles, kTile * n * x_rows, [&](std::int64_t first, std::int64_t last) {
      std::vector<float> tile(static_cast<std::size_t>(kTile * n));
      std::vector<float> panels;
      for (std::int64_t t = first; t < last; ++t) {
        const std::int64_t from = t * kTile;
        const std::int64_t size = std::min(kTile, count - from);
        halves_to_floats(rows + from * n, tile.data(), size * n);
        serial::widened_product(
            x, static_cast<int>(x_rows), tile.data(), static_cast<int>(size), n, out + from, count, panels
        );
      }
    });
    return;
  }
  // Blocks of rows small enough to stay in the cache while every row of x
  // meets them: the weights are read from memory once.
  constexpr std::int64_t kBlock = 64;
  auto body = [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t from = begin; from < end; from += kBlock)
      f16_dot_block(rows, from, std::min(end, from + kBlock), n, x, x_rows, count, out);
  };
  if (static_cast<double>(count) * n * x_rows < compute.min_parallel_product())
    body(0, count);
  else
    compute.parallel_for(count, std::int64_t{n} * x_rows, body);
}

void softmax_rows(
    Compute& compute, float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld, std::int64_t causal_offset
) {
  check_rows(x, rows, cols, ld, true);
  compute.parallel_for(rows, cols * 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r)
      softmax_row(x + r * ld, causal_offset < 0 ? cols : std::min(cols, causal_offset + r + 1), cols);
  });
}

namespace serial {

void widened_product(
    const float* x, int m, const float* w, int rows, int cols, float* y, std::int64_t ldy, std::vector<float>& panels
) {
  if (packed_products_supported()) {
    panels.resize(packed_floats(cols, rows));
    pack_transposed(w, cols, rows, cols, panels.data());
    packed_product(m, x, cols, {panels.data(), cols, rows}, 1.0f, 0.0f, y, ldy);
  } else {
    blas(false, true, m, rows, cols, 1.0f, x, cols, w, cols, 0.0f, y, static_cast<int>(ldy));
  }
}

void gemm(
    bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
    float beta, float* c, int ldc
) {
  blas(trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void layer_norm(
    const float* x, float* y, std::int64_t rows, std::int64_t cols, const float* weight, const float* bias
) {
  check_layer_norm(x, y, rows, cols, weight, bias);
  for (std::int64_t r = 0; r < rows; ++r) layer_norm_row(x + r * cols, y + r * cols, cols, weight, bias);
}

void add_bias_gelu(float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  check_bias_gelu(x, rows, cols, bias);
  for (std::int64_t r = 0; r < rows; ++r) bias_gelu_row(x + r * cols, bias, cols);
}

void add_bias(float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = x + r * cols;
    for (std::int64_t i = 0; i < cols; ++i) row[i] += bias[i];
  }
}

void add_into(float* x, const float* y, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) x[i] += y[i];
}

void softmax_rows(float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld, std::int64_t causal_offset) {
  check_rows(x, rows, cols, ld, true);
  for (std::int64_t r = 0; r < rows; ++r)
    softmax_row(x + r * ld, causal_offset < 0 ? cols : std::min(cols, causal_offset + r + 1), cols);
}

}  // namespace serial

}  // namespace tovrin::speech
