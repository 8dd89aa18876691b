#include "sidecars/tovrin/runner/audio.h"

#include <samplerate.h>
#include <sndfile.h>
#include <stdlib.h>

#include <memory>
#include <system_error>

#include "common/bounded_worker.h"
#include "common/cli_locate.h"
#include "common/text.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kErrorExcerptChars = 300;
constexpr sf_count_t kReadFrames = 65536;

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
    if (!::mkdtemp(pattern.data())) return fail("cannot create a temporary folder: " + std::system_category().message(errno));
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

}  // namespace

Result<std::vector<float>> to_speech_samples(const std::vector<float>& interleaved, int channels, int rate) {
  if (channels < 1) return fail("the file has no channels");
  if (rate < 1) return fail("the file has no sample rate");
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    mono[i] = sum / static_cast<float>(channels);
  }
  if (rate == kSpeechRate || mono.empty()) return mono;

  const double ratio = static_cast<double>(kSpeechRate) / rate;
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 16);
  SRC_DATA data{};
  data.data_in = mono.data();
  data.input_frames = static_cast<long>(frames);
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.end_of_input = 1;
  data.src_ratio = ratio;
  if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0)
    return fail(std::string("resampling failed: ") + src_strerror(error));
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  return out;
}

Result<std::vector<float>> read_sound_file(const fs::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return fail(sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) return fail("the file has no audio format");
  std::vector<float> interleaved;
  std::vector<float> block(static_cast<std::size_t>(kReadFrames) * static_cast<std::size_t>(info.channels));
  // Read until the data ends rather than trusting the frame count: a file
  // cut short still gives what it holds.
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), block.data(), kReadFrames);
    if (got <= 0) break;
    interleaved.insert(interleaved.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
  }
  if (interleaved.empty()) return fail("the file holds no audio frames");
  return to_speech_samples(interleaved, info.channels, info.samplerate);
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
  command.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-i",      "file:" + absolute.string(),
                  "-vn",      "-ac",          "1",         "-ar",   "16000", "-f",
                  "wav",      "-y",           "file:" + wav.string()};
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
