#include "sidecars/tovrin/speech/mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sidecars/tovrin/speech/model_file.h"

namespace tovrin::speech {
namespace {

constexpr std::int64_t kPadding = 30 * kSampleRate;
constexpr std::int64_t kBlockFrames = 512;

// [kFftSize][2 * kFftBins]: the cosine then the sine of every bin, so one
// product gives the real and imaginary parts of a block of frames.
const std::vector<double>& dft_basis() {
  static const std::vector<double> basis = [] {
    std::vector<double> b(static_cast<std::size_t>(kFftSize) * 2 * kFftBins);
    for (int n = 0; n < kFftSize; ++n)
      for (int k = 0; k < kFftBins; ++k) {
        const double angle = 2.0 * std::numbers::pi * ((static_cast<std::int64_t>(k) * n) % kFftSize) / kFftSize;
        b[static_cast<std::size_t>(n) * 2 * kFftBins + static_cast<std::size_t>(k)] = std::cos(angle);
        b[static_cast<std::size_t>(n) * 2 * kFftBins + kFftBins + static_cast<std::size_t>(k)] = -std::sin(angle);
      }
    return b;
  }();
  return basis;
}

const std::vector<double>& hann_window() {
  static const std::vector<double> window = [] {
    std::vector<double> w(kFftSize);
    for (int n = 0; n < kFftSize; ++n)
      w[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
    return w;
  }();
  return window;
}

}  // namespace

std::int64_t LogMel::content_frames() const { return n_frames - kWindowFrames; }

LogMel log_mel(Compute& compute, std::span<const float> samples, std::span<const float> filters, int n_mels) {
  const auto n = static_cast<std::int64_t>(samples.size());
  LogMel mel;
  mel.n_mels = n_mels;
  mel.n_frames = (n + kPadding) / kHop;
  // Frames whose window holds only padding have zero power.
  const std::int64_t active = std::min(mel.n_frames, (n + kFftSize / 2 + kHop - 1) / kHop);
  std::vector<double> power_log(static_cast<std::size_t>(n_mels) * static_cast<std::size_t>(mel.n_frames), -10.0);

  const std::vector<double>& basis = dft_basis();
  const std::vector<double>& window = hann_window();
  const std::vector<double> bank(filters.begin(), filters.end());
  std::vector<double> frames(static_cast<std::size_t>(kBlockFrames) * kFftSize);
  std::vector<double> spectrum(static_cast<std::size_t>(kBlockFrames) * 2 * kFftBins);
  std::vector<double> power(static_cast<std::size_t>(kBlockFrames) * kFftBins);
  std::vector<double> block_mel(static_cast<std::size_t>(n_mels) * kBlockFrames);
  auto sample = [&](std::int64_t i) -> double {
    const std::int64_t j = i < 0 ? -i : i;  // reflect padding at the start
    return j < n ? static_cast<double>(samples[static_cast<std::size_t>(j)]) : 0.0;
  };
  for (std::int64_t first = 0; first < active; first += kBlockFrames) {
    const std::int64_t count = std::min(kBlockFrames, active - first);
    compute.parallel_for(count, kFftSize, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t f = begin; f < end; ++f) {
        const std::int64_t start = (first + f) * kHop - kFftSize / 2;
        double* row = frames.data() + f * kFftSize;
        for (int k = 0; k < kFftSize; ++k) row[k] = window[static_cast<std::size_t>(k)] * sample(start + k);
      }
    });
    compute.gemm(
        false, false, static_cast<int>(count), 2 * kFftBins, kFftSize, 1.0, frames.data(), kFftSize, basis.data(),
        2 * kFftBins, 0.0, spectrum.data(), 2 * kFftBins
    );
    for (std::int64_t f = 0; f < count; ++f)
      for (int k = 0; k < kFftBins; ++k) {
        const double re = spectrum[static_cast<std::size_t>(f * 2 * kFftBins + k)];
        const double im = spectrum[static_cast<std::size_t>(f * 2 * kFftBins + kFftBins + k)];
        power[static_cast<std::size_t>(f * kFftBins + k)] = re * re + im * im;
      }
    compute.gemm(
        false, true, n_mels, static_cast<int>(count), kFftBins, 1.0, bank.data(), kFftBins, power.data(), kFftBins, 0.0,
        block_mel.data(), static_cast<int>(count)
    );
    for (int m = 0; m < n_mels; ++m)
      for (std::int64_t f = 0; f < count; ++f)
        power_log[static_cast<std::size_t>(m * mel.n_frames + first + f)] =
            std::log10(std::max(block_mel[static_cast<std::size_t>(m * count + f)], 1e-10));
  }
  const double top = power_log.empty() ? -10.0 : *std::max_element(power_log.begin(), power_log.end());
  const double floor = top - 8.0;
  mel.values.resize(power_log.size());
  for (std::size_t i = 0; i < power_log.size(); ++i)
    mel.values[i] = static_cast<float>((std::max(power_log[i], floor) + 4.0) / 4.0);
  return mel;
}

}  // namespace tovrin::speech
