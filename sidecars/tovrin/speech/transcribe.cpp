#include "sidecars/tovrin/speech/transcribe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace tovrin::speech {
namespace {

constexpr double kTimePerToken = 0.02;
constexpr int kFramesPerTimestamp = 2;    // mel frames per audio position
constexpr int kMaxInitialTimestamp = 50;  // 1.0 s
constexpr double kNoSpeechThreshold = 0.6;
constexpr double kLogProbThreshold = -1.0;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

double log_sum_exp(const float* x, std::int64_t n) {
  float top = kMinusInfinity;
  for (std::int64_t i = 0; i < n; ++i) top = std::max(top, x[i]);
  if (top == kMinusInfinity) return -std::numeric_limits<double>::infinity();
  double sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i]) - top);
  return top + std::log(sum);
}

// The standard rules of greedy decoding with timestamps, applied to one
// row of logits; `sampled` holds the tokens sampled so far in the window.
void apply_rules(
    const Model& model, std::vector<float>& logits, std::span<const std::int32_t> sampled,
    const std::vector<std::int32_t>& suppress, const std::vector<std::int32_t>& blank
) {
  const SpecialTokens& s = model.specials();
  const std::int64_t tb = s.timestamp_begin;
  const auto n_vocab = static_cast<std::int64_t>(logits.size());
  auto mask = [&](std::int64_t from, std::int64_t to) {
    std::fill(
        logits.begin() + std::clamp<std::int64_t>(from, 0, n_vocab),
        logits.begin() + std::clamp<std::int64_t>(to, 0, n_vocab), kMinusInfinity
    );
  };
  if (sampled.empty())
    for (std::int32_t id : blank) logits[static_cast<std::size_t>(id)] = kMinusInfinity;
  for (std::int32_t id : suppress) logits[static_cast<std::size_t>(id)] = kMinusInfinity;
  logits[static_cast<std::size_t>(s.no_timestamps)] = kMinusInfinity;

  // Timestamps come in pairs, except right before the end of text.
  const std::size_t k = sampled.size();
  const bool last_was_timestamp = k >= 1 && sampled[k - 1] >= tb;
  const bool penultimate_was_timestamp = k < 2 || sampled[k - 2] >= tb;
  if (last_was_timestamp) {
    if (penultimate_was_timestamp)
      mask(tb, n_vocab);
    else
      mask(0, s.eot);
  }
  // Timestamps never go back, and a segment has a length.
  for (std::size_t i = k; i-- > 0;) {
    if (sampled[i] < tb) continue;
    const std::int64_t last =
        last_was_timestamp && !penultimate_was_timestamp ? sampled[i] : static_cast<std::int64_t>(sampled[i]) + 1;
    mask(tb, last);
    break;
  }
  if (sampled.empty()) {
    mask(0, tb);
    mask(tb + kMaxInitialTimestamp + 1, n_vocab);
  }
  // A timestamp when all of them together are likelier than any text token.
  const double timestamps = log_sum_exp(logits.data() + tb, n_vocab - tb);
  const float best_text = *std::max_element(logits.begin(), logits.begin() + tb);
  if (timestamps > static_cast<double>(best_text)) mask(0, tb);
}

Result<std::vector<std::int32_t>> encode_prompt(const Model& model, const std::string& prompt) {
  if (prompt.empty()) return std::vector<std::int32_t>{};
  return model.tokenizer().encode(" " + text::trim_copy(prompt));
}

double log_softmax_at(const std::vector<float>& logits, std::size_t index) {
  return static_cast<double>(logits[index]) - log_sum_exp(logits.data(), static_cast<std::int64_t>(logits.size()));
}

}  // namespace

Result<SuppressedTokens> SuppressedTokens::of(const Model& model) {
  const SpecialTokens& s = model.specials();
  SuppressedTokens out;
  out.always = model.tokenizer().non_speech_tokens();
  out.always.insert(
      out.always.end(), {s.transcribe, s.translate, s.sot, s.start_of_previous, s.start_of_lm, s.no_speech}
  );
  out.at_start = TRY(model.tokenizer().encode(" "));
  out.at_start.push_back(s.eot);
  return out;
}

Result<Preparation> prepare(const Model& model, const std::string& prompt) {
  Preparation out;
  out.suppressed = TRY(SuppressedTokens::of(model));
  out.prompt = prompt;
  out.prompt_tokens = TRY(encode_prompt(model, prompt));
  return out;
}

std::vector<std::int32_t> initial_tokens(const Model& model, std::span<const std::int32_t> prompt) {
  const SpecialTokens& s = model.specials();
  std::vector<std::int32_t> tokens;
  if (!prompt.empty()) {
    const std::size_t keep = std::min(prompt.size(), static_cast<std::size_t>(model.hyper().n_text_ctx / 2 - 1));
    tokens.push_back(s.start_of_previous);
    tokens.insert(tokens.end(), prompt.end() - static_cast<std::ptrdiff_t>(keep), prompt.end());
  }
  tokens.push_back(s.sot);
  if (s.multilingual) {
    tokens.push_back(s.first_language);  // English
    tokens.push_back(s.transcribe);
  }
  return tokens;
}

Result<WindowResult> decode_window(
    const Model& model, Compute& compute, const SuppressedTokens& suppressed, const LogMel& mel, std::int64_t seek,
    std::span<const std::int32_t> prompt, int max_tokens, const StopCheck& stop
) {
  const SpecialTokens& s = model.specials();
  const HyperParameters& hp = model.hyper();

  std::vector<std::int32_t> tokens = initial_tokens(model, prompt);
  const std::size_t sample_begin = tokens.size();
  const auto sot_index = static_cast<std::size_t>(std::find(tokens.begin(), tokens.end(), s.sot) - tokens.begin());
  const std::vector<float> features = encode(model, compute, mel.values.data() + seek, mel.n_frames, stop);
  if (features.empty()) return fail(std::string(kTranscriptionStopped));
  Decoder decoder(model, compute, features);

  WindowResult result;
  result.seek = seek;
  const int sample_len = max_tokens > 0 ? max_tokens : hp.n_text_ctx / 2;
  const auto n_vocab = static_cast<std::size_t>(hp.n_vocab);
  double sum_logprob = 0;
  std::vector<std::int32_t> feed = tokens;
  std::vector<float> logits;
  for (int i = 0; i < sample_len; ++i) {
    if (stop && stop()) return fail(std::string(kTranscriptionStopped));
    if (i == 0) {
      // No-speech probability: the softmax at the start-of-transcript
      // position of the first pass, before any rule.
      const std::int64_t rows[] = {static_cast<std::int64_t>(sot_index), static_cast<std::int64_t>(feed.size()) - 1};
      std::vector<float> both = TRY(decoder.feed_rows(feed, rows));
      const float* row = both.data();
      const double lse = log_sum_exp(row, hp.n_vocab);
      result.no_speech_prob = std::exp(static_cast<double>(row[s.no_speech]) - lse);
      logits.assign(both.end() - static_cast<std::ptrdiff_t>(n_vocab), both.end());
    } else {
      logits = TRY(decoder.feed(feed, false));
    }
    apply_rules(model, logits, std::span(tokens).subspan(sample_begin), suppressed.always, suppressed.at_start);
    const auto next = static_cast<std::size_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    sum_logprob += log_softmax_at(logits, next);
    tokens.push_back(static_cast<std::int32_t>(next));
    feed.assign(1, static_cast<std::int32_t>(next));
    if (static_cast<std::int32_t>(next) == s.eot || tokens.size() > static_cast<std::size_t>(hp.n_text_ctx)) break;
  }
  auto end = std::find(tokens.begin() + static_cast<std::ptrdiff_t>(sample_begin), tokens.end(), s.eot);
  result.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(sample_begin), end);
  result.avg_logprob = sum_logprob / static_cast<double>(result.tokens.size() + 1);
  return result;
}

Result<Transcript> transcribe(
    const Model& model, Compute& compute, std::span<const float> samples, const TranscribeOptions& options
) {
  const Preparation preparation = TRY(prepare(model, options.prompt));
  return transcribe(model, compute, preparation, samples, options);
}

Result<Transcript> transcribe(
    const Model& model, Compute& compute, const Preparation& preparation, std::span<const float> samples,
    const TranscribeOptions& options, const StopCheck& stop
) {
  if (preparation.prompt != options.prompt) return fail("the preparation is for another prompt");
  for (float v : samples)
    if (!std::isfinite(v)) return fail("audio holds samples that are not finite numbers");
  const SpecialTokens& s = model.specials();
  const Tokenizer& tokenizer = model.tokenizer();
  const std::int32_t tb = s.timestamp_begin;
  const LogMel mel = log_mel(compute, samples, model.mel_filters(), model.hyper().n_mels);
  const std::int64_t content_frames = mel.content_frames();

  const std::vector<std::int32_t>& prompt_tokens = preparation.prompt_tokens;
  std::vector<std::int32_t> all_tokens = prompt_tokens;
  std::size_t reset_since = 0;
  Transcript out;
  std::int64_t seek = 0;
  while (seek < content_frames) {
    const double time_offset = static_cast<double>(seek * kHop) / kSampleRate;
    const std::int64_t segment_size = std::min<std::int64_t>(kWindowFrames, content_frames - seek);
    const std::span<const std::int32_t> prompt = std::span(all_tokens).subspan(reset_since);
    WindowResult window =
        TRY(decode_window(model, compute, preparation.suppressed, mel, seek, prompt, options.max_tokens, stop));
    out.windows.push_back(window);
    if (window.no_speech_prob > kNoSpeechThreshold && !(window.avg_logprob > kLogProbThreshold)) {
      seek += segment_size;
      continue;
    }
    const std::vector<std::int32_t>& tokens = window.tokens;
    const std::size_t n = tokens.size();
    auto is_ts = [&](std::size_t i) { return tokens[i] >= tb; };
    const bool single_ending = n >= 2 && !is_ts(n - 2) && is_ts(n - 1);
    std::vector<std::size_t> consecutive;
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (is_ts(i) && is_ts(i + 1)) consecutive.push_back(i + 1);

    std::vector<Segment> current;
    auto add = [&](double start, double end, std::vector<std::int32_t> part) {
      std::vector<std::int32_t> text_tokens;
      for (std::int32_t id : part)
        if (id < s.eot) text_tokens.push_back(id);
      current.push_back(
          {tokenizer.decode(text_tokens), start, end, window.no_speech_prob, window.avg_logprob, std::move(part)}
      );
    };
    if (!consecutive.empty()) {
      if (single_ending) consecutive.push_back(n);
      std::size_t last = 0;
      for (std::size_t cut : consecutive) {
        std::vector<std::int32_t> part(
            tokens.begin() + static_cast<std::ptrdiff_t>(last), tokens.begin() + static_cast<std::ptrdiff_t>(cut)
        );
        const double start = time_offset + (part.front() - tb) * kTimePerToken;
        const double end = time_offset + (part.back() - tb) * kTimePerToken;
        add(start, end, std::move(part));
        last = cut;
      }
      if (single_ending)
        seek += segment_size;
      else
        seek += static_cast<std::int64_t>(tokens[last - 1] - tb) * kFramesPerTimestamp;
    } else {
      double duration = static_cast<double>(segment_size * kHop) / kSampleRate;
      std::int32_t last_stamp = -1;
      for (std::int32_t id : tokens)
        if (id >= tb) last_stamp = id;
      if (last_stamp >= 0 && last_stamp != tb) duration = (last_stamp - tb) * kTimePerToken;
      add(time_offset, time_offset + duration, tokens);
      seek += segment_size;
    }
    for (Segment& segment : current) {
      if (segment.start == segment.end || text::is_blank(segment.text)) {
        segment.text.clear();
        segment.tokens.clear();
      }
      all_tokens.insert(all_tokens.end(), segment.tokens.begin(), segment.tokens.end());
      out.segments.push_back(std::move(segment));
    }
    reset_since = all_tokens.size();
  }
  std::vector<std::int32_t> text_tokens;
  for (std::size_t i = prompt_tokens.size(); i < all_tokens.size(); ++i)
    if (all_tokens[i] < s.eot) text_tokens.push_back(all_tokens[i]);
  out.text = tokenizer.decode(text_tokens);
  return out;
}

SpeechEngine::SpeechEngine(std::unique_ptr<Model> model, int threads, Preparation preparation)
    : model_(std::move(model)), compute_(threads), preparation_(std::move(preparation)) {}

Result<std::unique_ptr<SpeechEngine>> SpeechEngine::load(const std::filesystem::path& path, int threads) {
  std::unique_ptr<Model> model = TRY(Model::load(path, threads));
  Preparation preparation = TRY(prepare(*model, ""));
  return std::unique_ptr<SpeechEngine>(new SpeechEngine(std::move(model), threads, std::move(preparation)));
}

Result<Transcript> SpeechEngine::transcribe(
    std::span<const float> samples, const TranscribeOptions& options, const StopCheck& stop
) {
  if (options.prompt != preparation_.prompt) {
    // A new prompt: its tokens replace the old ones only once they exist.
    std::vector<std::int32_t> tokens = TRY(encode_prompt(*model_, options.prompt));
    preparation_.prompt = options.prompt;
    preparation_.prompt_tokens = std::move(tokens);
  }
  return speech::transcribe(*model_, compute_, preparation_, samples, options, stop);
}

}  // namespace tovrin::speech
