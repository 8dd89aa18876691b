#pragma once
// The arithmetic the model runs on: matrix products in OpenBLAS (or, where
// the processor has AVX-512 or AVX2 with FMA, the kernel of packed.h), the rest
// (LayerNorm, GELU, softmax, bias) in our own loops, all spread over one
// small pool of our threads.
//
// OpenBLAS is told to use one thread, and large products are split into
// row or column blocks that the pool's threads multiply at once. So one
// thread count serves BLAS and our loops and they never run at the same
// time: OpenBLAS's own workers, which spin between calls, would otherwise
// take the cores our loops need. Work too small to repay waking the pool
// runs on the calling thread. A worker that finished a part waits a
// fraction of a millisecond awake before it sleeps: a decoding step is some
// fifty small products and attentions one after the other, and a sleeping
// worker takes longer to wake than most of them take to run.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrin::speech {

class Compute {
 public:
  // Float memory for a pass, taken from the pool's store and given back to
  // it when the handle goes: the next pass (the next window, file or
  // decoding step) reuses the same pages. Fresh memory would be faulted in
  // page by page on every pass, and those faults, two threads' at once,
  // cost about a third of an encoder pass on a virtual machine. The store
  // keeps what one pass needs at its peak. Not written before it is read.
  class Buffer {
   public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer() { reset(); }
    float* get() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }
    void reset();

   private:
    friend class Compute;
    Compute* owner_ = nullptr;
    std::unique_ptr<float[]> data_;
    std::size_t size_ = 0;
  };

  explicit Compute(int threads);
  ~Compute();
  Compute(const Compute&) = delete;
  Compute& operator=(const Compute&) = delete;

  int threads() const { return threads_; }

  // Multiply-adds below which a product, or an attention, runs on the
  // calling thread alone: kMinParallelProduct and kMinParallelAttention
  // (compute.cpp) unless changed. The bench changes them to find where
  // splitting starts to pay.
  double min_parallel_product() const { return min_parallel_product_; }
  double min_parallel_attention() const { return min_parallel_attention_; }
  void set_min_parallel(double product, double attention) {
    min_parallel_product_ = product;
    min_parallel_attention_ = attention;
  }

  // Whether a decoding step (the decoder fed one token) multiplies a
  // quantised file's matrices with its activations rounded to 8 bits and
  // summed as integers (Activations::integer, quant.h), rather than with
  // exactly the values the blocks stand for. Off unless set; f32 and f16
  // weights are not affected.
  bool integer_activations() const { return integer_activations_; }
  void set_integer_activations(bool on) { integer_activations_ = on; }

  // At least `count` floats, the smallest kept block that fits or else a
  // new one. Any thread may call it; the handle must not outlive this.
  Buffer buffer(std::size_t count);

  // Runs body(begin, end) over [0, n) in contiguous parts, threads() of
  // them or, for larger work, up to four per thread; returns when all are
  // done. Each part goes to the first thread free to take it, the caller
  // included: a worker the machine has not yet woken costs nothing but its
  // share, which the caller then runs itself. body must not throw. `cost` is the work of
  // one item in elementary steps: work too small to repay waking the pool
  // runs on the caller alone.
  void parallel_for(std::int64_t n, std::int64_t cost, const std::function<void(std::int64_t, std::int64_t)>& body);

  // Runs body(task, worker) for every task in [0, count), the threads
  // taking the next task as each finishes one, so a thread held up by the
  // rest of the machine delays the end by one task at most. `worker` is in
  // [0, threads()) and no two tasks run with the same one at once: it
  // picks the caller's scratch memory. body must not throw.
  void run_tasks(std::int64_t count, const std::function<void(std::int64_t, int)>& body);

  // C[m x n] = alpha * op(A) op(B) + beta * C, row-major, single precision.
  void gemm(
      bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
      float beta, float* c, int ldc
  );
  void gemm(
      bool trans_a, bool trans_b, int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb,
      double beta, double* c, int ldc
  );

 private:
  void worker();
  // Takes and runs parts of the current work while any is left.
  void run_parts();

  int threads_;
  double min_parallel_product_;
  double min_parallel_attention_;
  bool integer_activations_ = false;
  std::vector<std::thread> workers_;
  // A part is taken with one atomic step and no lock: a thread waiting
  // for a lock held a moment by another sleeps, and on a busy machine
  // wakes too late for its part. The work's body and size are written
  // before next_part_ is reset, so whoever takes a part sees the work
  // that part belongs to, even a worker that woke for an earlier call;
  // the call returns only when every part is done. next_part_ holds the
  // call's number of parts (high half) beside the parts taken (low half),
  // so a thread reads both from the one step that takes its part.
  std::mutex mutex_;  // for sleeping and waking only
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::int64_t, std::int64_t)>* body_ = nullptr;
  std::int64_t n_ = 0;
  std::atomic<std::uint64_t> generation_{0};  // one more per call that wakes the workers
  std::atomic<std::uint64_t> next_part_;      // parts << 32 | parts taken so far (past parts: none left)
  std::atomic<int> parts_done_{0};
  std::atomic<bool> stopping_{false};

  std::mutex store_mutex_;
  std::vector<std::pair<std::size_t, std::unique_ptr<float[]>>> store_;  // blocks given back, with their sizes
};

// The OpenBLAS kernel chosen for this machine ("Haswell", "SkylakeX", ...).
std::string blas_core();

// Row-wise kernels over [rows x cols] row-major arrays.
void layer_norm(
    Compute& compute, const float* x, float* y, std::int64_t rows, std::int64_t cols, const float* weight,
    const float* bias
);
void add_bias_gelu(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias);
void add_bias(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias);
// out[j][r] = dot(f16 row r of `rows`, row j of x) for r in [0, count) and
// j in [0, x_rows), rows of length n, spread over the pool by rows of
// `rows`. Each result is the same sum in the same order whichever thread
// computes it, so the thread count does not change it. Needs
// f16_dot_supported().
bool f16_dot_supported();
void f16_dot_rows(
    Compute& compute, const std::uint16_t* rows, std::int64_t count, int n, const float* x, std::int64_t x_rows,
    float* out
);

// Softmax of each row over its first `valid(row)` columns; the rest become 0.
void softmax_rows(
    Compute& compute, float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld, std::int64_t causal_offset
);

// The same kernels on the calling thread alone, for work that is already
// one task of several (Compute::run_tasks).
namespace serial {
void gemm(
    bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
    float beta, float* c, int ldc
);
// y [m][rows] (rows `ldy` apart) = x [m][cols] W^T for W [rows][cols], f32
// rows widened from f16 or blocks for this product alone: laid out into
// `panels` for packed_product where it runs, else
// multiplied in BLAS.
void widened_product(
    const float* x, int m, const float* w, int rows, int cols, float* y, std::int64_t ldy, std::vector<float>& panels
);
void layer_norm(const float* x, float* y, std::int64_t rows, std::int64_t cols, const float* weight, const float* bias);
void add_bias_gelu(float* x, std::int64_t rows, std::int64_t cols, const float* bias);
void add_bias(float* x, std::int64_t rows, std::int64_t cols, const float* bias);
void add_into(float* x, const float* y, std::int64_t count);
void softmax_rows(float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld, std::int64_t causal_offset);
}  // namespace serial

}  // namespace tovrin::speech
