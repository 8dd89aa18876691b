#pragma once
// Transcription of a whole file: English, greedy, timestamps on, no
// conditioning on earlier windows.
//
// The audio is cut into 30 s windows the standard way: a window whose
// predicted timestamps end inside it is followed by one starting at the
// last timestamp; otherwise the next starts where this one ends. A window
// whose no-speech probability is above 0.6 while its average log
// probability is at most -1 gives nothing. The prompt (start-of-previous,
// the tokens of " " + prompt, at most n_text_ctx/2 - 1 of them) conditions
// the windows up to and including the first one that is kept.
//
// Samples are mono 16 kHz floats in [-1, 1].

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecars/tovrin/speech/compute.h"
#include "sidecars/tovrin/speech/mel.h"
#include "sidecars/tovrin/speech/model.h"

namespace tovrin::speech {

struct TranscribeOptions {
  std::string prompt;
  // Tokens sampled per window at most; 0 means n_text_ctx / 2.
  int max_tokens = 0;
};

// What transcribe fails with when its StopCheck (model.h) answered true.
inline constexpr std::string_view kTranscriptionStopped = "transcription stopped";

struct Segment {
  std::string text;
  double start = 0;  // seconds from the start of the file
  double end = 0;
  double no_speech_prob = 0;  // of the window the segment came from
  double avg_logprob = 0;
  std::vector<std::int32_t> tokens;  // timestamps included
};

// What one window's decoding gave, kept or skipped.
struct WindowResult {
  std::int64_t seek = 0;             // first mel frame
  std::vector<std::int32_t> tokens;  // sampled, end of text excluded
  double no_speech_prob = 0;
  double avg_logprob = 0;
};

struct Transcript {
  std::string text;  // every kept token, decoded once
  std::vector<Segment> segments;
  std::vector<WindowResult> windows;
};

// The tokens the decoding rules take out, which depend on the model alone.
struct SuppressedTokens {
  std::vector<std::int32_t> always;    // non-speech symbols and the task tokens
  std::vector<std::int32_t> at_start;  // " " and end of text, as the first token sampled
  static Result<SuppressedTokens> of(const Model& model);
};

// What a transcription needs before it sees audio: worked out once per
// call by transcribe(), once per model (and prompt) by SpeechEngine.
struct Preparation {
  SuppressedTokens suppressed;
  std::string prompt;                       // as given in the options
  std::vector<std::int32_t> prompt_tokens;  // " " + the trimmed prompt, encoded
};
Result<Preparation> prepare(const Model& model, const std::string& prompt);

// The tokens fed before sampling starts: [start-of-previous, prompt...]
// when there is a prompt, then start-of-transcript (and English,
// transcribe for multilingual models).
std::vector<std::int32_t> initial_tokens(const Model& model, std::span<const std::int32_t> prompt);

// Greedy decoding of one window with the logit rules.
Result<WindowResult> decode_window(
    const Model& model, Compute& compute, const SuppressedTokens& suppressed, const LogMel& mel, std::int64_t seek,
    std::span<const std::int32_t> prompt, int max_tokens, const StopCheck& stop = {}
);

Result<Transcript> transcribe(
    const Model& model, Compute& compute, std::span<const float> samples, const TranscribeOptions& options
);
// The same with the preparation done already (for options.prompt).
Result<Transcript> transcribe(
    const Model& model, Compute& compute, const Preparation& preparation, std::span<const float> samples,
    const TranscribeOptions& options, const StopCheck& stop = {}
);

// A model with its own threads: what a program that transcribes files
// needs. One transcription at a time: the threads serve one call. What
// does not depend on the audio (the suppressed tokens, the prompt's
// tokens) is worked out once and kept while the prompt stays the same.
class SpeechEngine {
 public:
  static Result<std::unique_ptr<SpeechEngine>> load(const std::filesystem::path& path, int threads);
  Result<Transcript> transcribe(
      std::span<const float> samples, const TranscribeOptions& options, const StopCheck& stop = {}
  );
  const Model& model() const { return *model_; }
  // Decoding steps with 8-bit activations (Compute::integer_activations):
  // a quantised file's steps go faster for a small change in the logits.
  void set_integer_activations(bool on) { compute_.set_integer_activations(on); }
  bool integer_activations() const { return compute_.integer_activations(); }

 private:
  SpeechEngine(std::unique_ptr<Model> model, int threads, Preparation preparation);
  std::unique_ptr<Model> model_;
  Compute compute_;
  Preparation preparation_;
};

}  // namespace tovrin::speech
