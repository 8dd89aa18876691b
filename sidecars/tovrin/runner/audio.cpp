#include "sidecars/tovrin/runner/audio.h"

#include <samplerate.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <new>
#include <span>
#include <system_error>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/text.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kErrorExcerptChars = 300;
constexpr sf_count_t kBlockSamples = 65536;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// A folder only this user can enter, removed with what it holds.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "tovrin-transcriber-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return fail("cannot create a temporary folder: " + std::system_category().message(errno));
    return PrivateTempDir(pattern);
  }
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir(const PrivateTempDir&) = delete;
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// From a multiple of 16 kHz (the capture helper's 48 kHz above all) to
// 16 kHz: a Kaiser-windowed sinc low-pass evaluated only at the kept
// samples. Flat to 7.4 kHz, -6 dB at 7.8 kHz, at least 89 dB down from
// 8.2 kHz: what the model hears reaches 8 kHz, and its log-mel keeps only
// 80 dB under its peak, so nothing folded back shows. A tenth of the work of
// a general converter of that quality.
class Decimator {
 public:
  explicit Decimator(int factor) : factor_(factor), half_(57 * factor), taps_(2 * static_cast<std::size_t>(half_) + 1) {
    constexpr double kBeta = 8.96;  // 90 dB
    const double cutoff = 7800.0 / (static_cast<double>(kSpeechRate) * factor);
    double sum = 0;
    for (std::size_t k = 0; k < taps_.size(); ++k) {
      const double m = static_cast<double>(k) - half_;
      const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * m) / (std::numbers::pi * m);
      const double r = m / half_;
      const double value = sinc * bessel_i0(kBeta * std::sqrt(1 - r * r)) / bessel_i0(kBeta);
      taps_[k] = static_cast<float>(value);
      sum += value;
    }
    for (float& tap : taps_) tap = static_cast<float>(tap / sum);
    // Silence before the first sample.
    buffer_.assign(static_cast<std::size_t>(half_), 0.0f);
  }

  // Appends the outputs whose input is complete; with `last`, the rest, the
  // input followed by silence.
  void add(std::span<const float> mono, bool last, std::vector<float>& out) {
    buffer_.insert(buffer_.end(), mono.begin(), mono.end());
    consumed_ += static_cast<std::int64_t>(mono.size());
    const std::int64_t total_outputs = (consumed_ + factor_ / 2) / factor_;
    if (last) buffer_.resize(buffer_.size() + taps_.size(), 0.0f);
    // Output n needs buffer_[factor * n - start_ .. + taps).
    std::size_t used = 0;
    while (next_ < total_outputs) {
      const auto at = static_cast<std::size_t>(next_ * factor_ - start_);
      if (at + taps_.size() > buffer_.size()) break;
      out.push_back(dot(buffer_.data() + at));
      ++next_;
      used = at + static_cast<std::size_t>(factor_);
    }
    // Keep what later outputs still need.
    const std::size_t drop = std::min(used, buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += static_cast<std::int64_t>(drop);
  }

 private:
  // Eight sums side by side, so the compiler keeps them in vector lanes.
  float dot(const float* x) const {
    float lanes[8] = {};
    const std::size_t n = taps_.size();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8)
      for (std::size_t j = 0; j < 8; ++j) lanes[j] += taps_[k + j] * x[k + j];
    float sum = 0;
    for (; k < n; ++k) sum += taps_[k] * x[k];
    for (float lane : lanes) sum += lane;
    return sum;
  }

  int factor_;
  int half_;
  std::vector<float> taps_;
  std::vector<float> buffer_;  // input from index start_ - half_ (leading silence)
  std::int64_t start_ = 0;
  std::int64_t consumed_ = 0;
  std::int64_t next_ = 0;  // the next output
};

// Mono 16 kHz samples, built block by block.
class SpeechSamples {
 public:
  static Result<SpeechSamples> start(int channels, int rate, sf_count_t expected_frames) {
    if (channels < 1) return fail("the file has no channels");
    if (rate < 1) return fail("the file has no sample rate");
    SpeechSamples samples(channels, rate);
    if (rate % kSpeechRate == 0 && rate / kSpeechRate <= kMaxDecimation) {
      if (rate != kSpeechRate) samples.decimator_.emplace(rate / kSpeechRate);
    } else {
      int error = 0;
      samples.converter_.reset(src_new(kConverter, 1, &error));
      if (!samples.converter_) return fail(std::string("resampling failed: ") + src_strerror(error));
    }
    // The result's size is known from the header (at most 120 s here).
    if (expected_frames > 0)
      samples.out_.reserve(static_cast<std::size_t>(static_cast<double>(expected_frames) * samples.ratio_) + 16);
    return samples;
  }

  // Whole frames of `channels` interleaved samples.
  Status add(std::span<const float> interleaved, bool last) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t frames = interleaved.size() / channels;
    frames_ += static_cast<std::int64_t>(frames);
    if (frames_ > static_cast<std::int64_t>(kMaxSegmentSeconds) * rate_) return fail(std::string(kTooLong));
    mono_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
      mono_[i] = sum / static_cast<float>(channels_);
    }
    if (decimator_) {
      decimator_->add(mono_, last, out_);
      return {};
    }
    if (!converter_) {
      out_.insert(out_.end(), mono_.begin(), mono_.end());
      return {};
    }
    SRC_DATA data{};
    data.data_in = mono_.data();
    data.input_frames = static_cast<long>(frames);
    data.src_ratio = ratio_;
    data.end_of_input = last ? 1 : 0;
    // The converter keeps part of its input back until it has seen what
    // follows; at the end it gives that out, one call at a time.
    for (;;) {
      const std::size_t at = out_.size();
      out_.resize(at + static_cast<std::size_t>(static_cast<double>(data.input_frames) * ratio_) + 64);
      data.data_out = out_.data() + at;
      data.output_frames = static_cast<long>(out_.size() - at);
      if (const int error = src_process(converter_.get(), &data); error != 0)
        return fail(std::string("resampling failed: ") + src_strerror(error));
      out_.resize(at + static_cast<std::size_t>(data.output_frames_gen));
      data.data_in += data.input_frames_used;
      data.input_frames -= data.input_frames_used;
      if (data.input_frames > 0) continue;
      if (!last || data.output_frames_gen == 0) break;
    }
    return {};
  }

  std::int64_t frames() const { return frames_; }
  std::vector<float> take() { return std::move(out_); }

 private:
  // Other rates (44.1 kHz, 22.05 kHz): libsamplerate's converter of 90%
  // bandwidth and 121 dB.
  static constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
  // Up to 192 kHz; the filter grows with the factor.
  static constexpr int kMaxDecimation = 12;

  struct ConverterDeleter {
    void operator()(SRC_STATE* state) const { src_delete(state); }
  };
  SpeechSamples(int channels, int rate)
      : channels_(channels), rate_(rate), ratio_(static_cast<double>(kSpeechRate) / rate) {}

  int channels_;
  int rate_;
  double ratio_;
  std::unique_ptr<SRC_STATE, ConverterDeleter> converter_;
  std::optional<Decimator> decimator_;
  std::vector<float> mono_;  // one block
  std::vector<float> out_;
  std::int64_t frames_ = 0;
};

}  // namespace

Result<std::vector<float>> to_speech_samples(const std::vector<float>& interleaved, int channels, int rate) {
  SpeechSamples samples = TRY(SpeechSamples::start(channels, rate, 0));
  TRY(samples.add(interleaved, true));
  return samples.take();
}

Result<std::vector<float>> read_sound_file(const fs::path& path) try {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return fail(sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) return fail("the file has no audio format");
  // By the header, before any sample; a header without a length (or a
  // wrong one) is caught while reading.
  if (info.frames > static_cast<sf_count_t>(kMaxSegmentSeconds) * info.samplerate) return fail(std::string(kTooLong));
  SpeechSamples samples = TRY(SpeechSamples::start(info.channels, info.samplerate, info.frames));
  // A block of at most kBlockSamples whatever the channel count.
  const sf_count_t block_frames = std::max<sf_count_t>(1, kBlockSamples / info.channels);
  std::vector<float> block(static_cast<std::size_t>(block_frames) * static_cast<std::size_t>(info.channels));
  // Read until the data ends rather than trusting the frame count: a file
  // cut short still gives what it holds.
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), block.data(), block_frames);
    const bool last = got < block_frames;
    if (got > 0 || (last && samples.frames() > 0))
      TRY(samples.add(
          std::span(block.data(), static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels)), last
      ));
    if (last) break;
  }
  if (samples.frames() == 0) return fail("the file holds no audio frames");
  return samples.take();
} catch (const std::bad_alloc&) {
  return fail(std::string(kNoMemory));
}

Result<std::vector<float>> read_with_ffmpeg(const fs::path& path) {
  const auto ffmpeg = locate_cli("ffmpeg", {});
  if (!ffmpeg) return fail("ffmpeg is not installed");
  const PrivateTempDir temp = TRY(PrivateTempDir::create());
  const fs::path wav = temp.path() / "audio.wav";
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return fail(error.message());

  proc::Command command;
  command.program = *ffmpeg;
  // The "file:" prefix keeps a name from being read as another protocol.
  command.args = {
      "-nostdin", "-hide_banner", "-loglevel", "error", "-i", "file:" + absolute.string(), "-vn", "-ac", "1",
      "-ar",      "16000",        "-f",        "wav",   "-y", "file:" + wav.string()};
  // No longer than a segment may be and a little more, so a long file costs
  // no more than that and still reads as too long.
  command.args.insert(command.args.end() - 1, {"-t", std::to_string(kMaxSegmentSeconds + 1)});
  const WorkerOutput output = TRY(run_bounded_worker(std::move(command), kFfmpegSeconds, "ffmpeg"));
  if (!output.status.success()) {
    std::string message = "ffmpeg failed with " + output.status.to_string();
    // One line: the reason ends up in a single standard-error line.
    const std::string err = text::collapse_white_space(text::to_valid_utf8(output.stderr_bytes));
    if (!err.empty()) message += ": " + std::string(text::take_code_points(err, kErrorExcerptChars));
    return fail(std::move(message));
  }
  return read_sound_file(wav);
}

Result<std::vector<float>> read_audio(const fs::path& path) {
  if (path.extension() == ".m4a") return read_with_ffmpeg(path);
  return read_sound_file(path);
}

}  // namespace tovrin::sidecar::runner
