#include "sidecars/tovrin/speech/compute.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace tovrin::speech {

Compute::Compute(int threads) : threads_(std::max(1, threads)) {
  use_blas_threads();
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { worker(i); });
}

Compute::~Compute() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Compute::use_blas_threads() {
  if (openblas_get_num_threads() != threads_) openblas_set_num_threads(threads_);
}

void Compute::worker(int index) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(std::int64_t, std::int64_t)>* body;
    std::int64_t n;
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      body = body_;
      n = n_;
    }
    const std::int64_t begin = n * index / threads_;
    const std::int64_t end = n * (index + 1) / threads_;
    if (begin < end) (*body)(begin, end);
    {
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

void Compute::parallel_for(std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (n <= 0) return;
  if (threads_ == 1 || n == 1) {
    body(0, n);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    n_ = n;
    pending_ = threads_ - 1;
    ++generation_;
  }
  start_.notify_all();
  const std::int64_t end = n / threads_;
  if (end > 0) body(0, end);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
}

void Compute::gemm(bool trans_a, bool trans_b, int m, int n, int k, float alpha, const float* a, int lda,
                   const float* b, int ldb, float beta, float* c, int ldc) {
  use_blas_threads();
  if (m == 1) {
    // One row (a decoding step): OpenBLAS's sgemm would first copy all of B
    // into its packed form, which for the logits is the whole embedding.
    cblas_sgemv(CblasRowMajor, trans_b ? CblasNoTrans : CblasTrans, trans_b ? n : k, trans_b ? k : n, alpha, b, ldb,
                a, trans_a ? lda : 1, beta, c, 1);
    return;
  }
  cblas_sgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans, m, n, k, alpha,
              a, lda, b, ldb, beta, c, ldc);
}

void Compute::gemm(bool trans_a, bool trans_b, int m, int n, int k, double alpha, const double* a, int lda,
                   const double* b, int ldb, double beta, double* c, int ldc) {
  use_blas_threads();
  cblas_dgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans, m, n, k, alpha,
              a, lda, b, ldb, beta, c, ldc);
}

std::string blas_core() {
  const char* name = openblas_get_corename();
  return name ? name : "unknown";
}

void layer_norm(Compute& compute, const float* x, float* y, std::int64_t rows, std::int64_t cols,
                const float* weight, const float* bias) {
  compute.parallel_for(rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const float* in = x + r * cols;
      float* out = y + r * cols;
      float sum = 0.0f;
      for (std::int64_t i = 0; i < cols; ++i) sum += in[i];
      const float mean = sum / static_cast<float>(cols);
      float squares = 0.0f;
      for (std::int64_t i = 0; i < cols; ++i) {
        const float d = in[i] - mean;
        squares += d * d;
      }
      const float scale = 1.0f / std::sqrt(squares / static_cast<float>(cols) + 1e-5f);
      for (std::int64_t i = 0; i < cols; ++i) out[i] = (in[i] - mean) * scale * weight[i] + bias[i];
    }
  });
}

void add_bias_gelu(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  compute.parallel_for(rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* row = x + r * cols;
      for (std::int64_t i = 0; i < cols; ++i) {
        const float v = row[i] + bias[i];
        row[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
      }
    }
  });
}

void add_bias(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, const float* bias) {
  compute.parallel_for(rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* row = x + r * cols;
      for (std::int64_t i = 0; i < cols; ++i) row[i] += bias[i];
    }
  });
}

void softmax_rows(Compute& compute, float* x, std::int64_t rows, std::int64_t cols, std::int64_t ld,
                  std::int64_t causal_offset) {
  compute.parallel_for(rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* row = x + r * ld;
      const std::int64_t valid = causal_offset < 0 ? cols : std::min(cols, causal_offset + r + 1);
      float top = row[0];
      for (std::int64_t i = 1; i < valid; ++i) top = std::max(top, row[i]);
      float sum = 0.0f;
      for (std::int64_t i = 0; i < valid; ++i) {
        row[i] = std::exp(row[i] - top);
        sum += row[i];
      }
      const float inv = 1.0f / sum;
      for (std::int64_t i = 0; i < valid; ++i) row[i] *= inv;
      for (std::int64_t i = valid; i < cols; ++i) row[i] = 0.0f;
    }
  });
}

}  // namespace tovrin::speech
