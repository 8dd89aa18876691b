// The engine against the PyTorch reference, on seeded random models of
// every storage (f32, f16, the quantised block formats) and vocabulary
// form, for silence, a tone, synthetic speech and 37 s of it (two windows).
// A quantised model is compared with the reference run on the values its
// blocks stand for, within the same tolerances as the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecars/tovrin/speech/transcribe.h"

namespace tovrin::speech {
namespace {

const std::string kFixtures = TOVRIN_SPEECH_FIXTURES;

std::vector<float> read_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  in.seekg(0, std::ios::end);
  std::vector<float> out(static_cast<std::size_t>(in.tellg()) / 4);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
  return out;
}

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return nlohmann::json::parse(in);
}

float max_abs(const std::vector<float>& v) {
  float top = 0;
  for (float x : v) top = std::max(top, std::abs(x));
  return top;
}

// Largest |a - b| over the rows, and where.
struct Difference {
  float value = 0;
  std::size_t at = 0;
};
Difference difference(const float* a, const float* b, std::size_t n) {
  Difference d;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = std::abs(a[i] - b[i]);
    if (!(x <= d.value)) d = {x, i};
  }
  return d;
}

const char* const kAudio[] = {"silence", "tone", "speech", "speech37"};

// Rounding activations to 8 bits makes a step's logits jump wherever a
// value crosses a half step, so two computations that agree to the exact
// path's tolerance can part by far more: moving the reference's own
// activations by 1e-5 of their size (a hundredth of what the exact path
// may differ by) moves its integer step logits by up to 0.6 % of their
// largest on tiny-q5_1. The steps are held to 2 %, the log probabilities
// to 1e-2, and the tokens, which follow wherever the choice was clear,
// exactly.
constexpr float kIntegerStepTolerance = 2e-2f;

// The decoding steps in the form the test asks for, against the goldens
// of the same form: with `integer` they are the reference's second set
// (integer.json), which shares the first's log-mel, encoder output and
// prompt logits (the prompt's many rows stay exact).
void matches_reference(const char* name, bool integer = false) {
  const std::string dir = kFixtures + "/" + name;
  const nlohmann::json golden = read_json(dir + "/golden.json");
  const nlohmann::json steps_golden = integer ? read_json(dir + "/integer.json") : golden;
  auto model = Model::load(dir + "/model.bin");
  ASSERT_TRUE(model) << model.error();
  const Model& m = **model;
  const HyperParameters& hp = m.hyper();
  Compute compute(2);
  compute.set_integer_activations(integer);
  const std::vector<std::int32_t> columns = golden["columns"].get<std::vector<std::int32_t>>();
  const auto prompt = m.tokenizer().encode(" " + golden["prompt"].get<std::string>());
  ASSERT_TRUE(prompt);

  for (const char* audio : kAudio) {
    SCOPED_TRACE(audio);
    const nlohmann::json& g = golden["audio"][audio];
    const nlohmann::json& gs = steps_golden["audio"][audio];
    const std::string base = dir + "/" + audio;
    const std::vector<float> samples = read_f32(kFixtures + "/audio/" + audio + ".f32");

    // Log-mel: absolute, the values are of order one.
    const LogMel mel = log_mel(compute, samples, m.mel_filters(), hp.n_mels);
    const std::vector<float> want_mel = read_f32(base + ".mel.f32");
    ASSERT_EQ(g["mel_shape"][1].get<std::int64_t>(), mel.n_frames);
    ASSERT_EQ(want_mel.size(), mel.values.size());
    const Difference mel_diff = difference(mel.values.data(), want_mel.data(), want_mel.size());
    EXPECT_LE(mel_diff.value, 1e-4f) << "mel bin " << mel_diff.at / static_cast<std::size_t>(mel.n_frames) << " frame "
                                     << mel_diff.at % static_cast<std::size_t>(mel.n_frames);

    // Encoder output of the first window, relative to its largest value.
    const std::vector<float> features = encode(m, compute, mel.values.data(), mel.n_frames);
    const std::vector<float> want_features = read_f32(base + ".encoder.f32");
    ASSERT_EQ(want_features.size(), features.size());
    EXPECT_LE(difference(features.data(), want_features.data(), features.size()).value, 1e-3f * max_abs(want_features));

    // Logits at every prompt position (a spread of columns, and every
    // special and timestamp), then the first sampled steps in full.
    const std::vector<std::int32_t> initial = initial_tokens(m, *prompt);
    ASSERT_EQ(g["initial_tokens"].get<std::vector<std::int32_t>>(), initial);
    Decoder decoder(m, compute, want_features);
    auto logits = decoder.feed(initial, true);
    ASSERT_TRUE(logits) << logits.error();
    const std::vector<float> want_prompt = read_f32(base + ".prompt_logits.f32");
    ASSERT_EQ(want_prompt.size(), initial.size() * columns.size());
    std::vector<float> picked;
    for (std::size_t r = 0; r < initial.size(); ++r)
      for (std::int32_t c : columns)
        picked.push_back((*logits)[r * static_cast<std::size_t>(hp.n_vocab) + static_cast<std::size_t>(c)]);
    const Difference prompt_diff = difference(picked.data(), want_prompt.data(), picked.size());
    EXPECT_LE(prompt_diff.value, 1e-3f * max_abs(want_prompt))
        << "position " << prompt_diff.at / columns.size() << " token " << columns[prompt_diff.at % columns.size()];

    const std::vector<float> want_steps = read_f32(base + (integer ? ".integer" : "") + ".step_logits.f32");
    const float step_tolerance = integer ? kIntegerStepTolerance : 1e-3f;
    const auto& first_window = gs["windows"][0];
    const std::vector<std::int32_t> ref_tokens = first_window["tokens"].get<std::vector<std::int32_t>>();
    const std::size_t n_vocab = static_cast<std::size_t>(hp.n_vocab);
    std::vector<float> step(logits->end() - static_cast<std::ptrdiff_t>(n_vocab), logits->end());
    for (std::size_t s = 0; s < gs["step_count"].get<std::size_t>(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      if (s > 0) {
        if (s - 1 >= ref_tokens.size()) break;
        const std::int32_t token = ref_tokens[s - 1];
        auto next = decoder.feed(std::span(&token, 1), false);
        ASSERT_TRUE(next) << next.error();
        step = std::move(*next);
      }
      const std::vector<float> want(
          want_steps.begin() + static_cast<std::ptrdiff_t>(s * n_vocab),
          want_steps.begin() + static_cast<std::ptrdiff_t>((s + 1) * n_vocab)
      );
      EXPECT_LE(difference(step.data(), want.data(), n_vocab).value, step_tolerance * max_abs(want));
    }

    // The whole transcription: tokens equal wherever the reference's choice
    // was clear (top-2 margin above 1e-2); past the first unclear step the
    // two may part, and nothing later is compared.
    auto transcript =
        transcribe(m, compute, samples, {golden["prompt"].get<std::string>(), golden["max_tokens"].get<int>()});
    ASSERT_TRUE(transcript) << transcript.error();
    bool all_clear = true;
    const auto& windows = gs["windows"];
    for (std::size_t w = 0; w < windows.size() && all_clear; ++w) {
      SCOPED_TRACE("window " + std::to_string(w));
      ASSERT_LT(w, transcript->windows.size());
      const WindowResult& ours = transcript->windows[w];
      EXPECT_EQ(windows[w]["seek"].get<std::int64_t>(), ours.seek);
      EXPECT_NEAR(windows[w]["no_speech_prob"].get<double>(), ours.no_speech_prob, 1e-4);
      const std::vector<std::int32_t> want = windows[w]["tokens"].get<std::vector<std::int32_t>>();
      const std::vector<double> margins = windows[w]["margins"].get<std::vector<double>>();
      for (std::size_t i = 0; i < margins.size(); ++i) {
        if (margins[i] <= 1e-2) {
          std::printf(
              "[%s %s] window %zu: first unclear step %zu (margin %.3g); compared up to there\n", name, audio, w, i,
              margins[i]
          );
          all_clear = false;
          break;
        }
        // The end of text closes the window; it is not among the tokens.
        const std::int32_t want_token = i < want.size() ? want[i] : m.specials().eot;
        const std::int32_t our_token = i < ours.tokens.size() ? ours.tokens[i] : m.specials().eot;
        ASSERT_EQ(want_token, our_token) << "first divergence at step " << i;
      }
      if (all_clear) {
        EXPECT_NEAR(windows[w]["avg_logprob"].get<double>(), ours.avg_logprob, integer ? 1e-2 : 1e-3);
      }
    }
    if (!all_clear) continue;
    EXPECT_EQ(windows.size(), transcript->windows.size());
    EXPECT_EQ(gs["text"].get<std::string>(), transcript->text);
    const auto& segments = gs["segments"];
    ASSERT_EQ(segments.size(), transcript->segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& seg = transcript->segments[i];
      EXPECT_EQ(segments[i]["text"].get<std::string>(), seg.text);
      EXPECT_NEAR(segments[i]["start"].get<double>(), seg.start, 1e-9);
      EXPECT_NEAR(segments[i]["end"].get<double>(), seg.end, 1e-9);
      EXPECT_NEAR(segments[i]["no_speech_prob"].get<double>(), seg.no_speech_prob, 1e-4);
    }
  }
}

std::string case_name(const testing::TestParamInfo<const char*>& param) {
  std::string name = param.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class Golden : public testing::TestWithParam<const char*> {};

TEST_P(Golden, MatchesReference) { matches_reference(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Golden,
    testing::Values(
        "mini-en", "mini-en-f16", "mini-multi", "mini-v3", "tiny", "mini-q4_0", "mini-q4_1", "mini-q5_0", "mini-q8_0",
        "tiny-q5_1"
    ),
    case_name
);

// Where the processor has AVX-512, or AVX2 with FMA, the encoder's products
// run in the engine's own kernel on weights laid out for it; on the others
// they stay in BLAS. Both forms must agree with the reference, so the same
// models run here with the kernel turned off before they load.
class GoldenInBlas : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { use_packed_products(false); }
  void TearDown() override { use_packed_products(true); }
};

TEST_P(GoldenInBlas, MatchesReference) { matches_reference(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, GoldenInBlas, testing::Values("mini-en-f16", "tiny", "tiny-q5_1"), case_name);

// Decoding steps with 8-bit activations and integer block sums, against
// the reference computing the same arithmetic (integer.json): the tokens
// of every window and the text, and the step logits within
// kIntegerStepTolerance.
class GoldenInteger : public testing::TestWithParam<const char*> {};

TEST_P(GoldenInteger, MatchesReference) { matches_reference(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenInteger, testing::Values("mini-q4_0", "mini-q4_1", "mini-q5_0", "mini-q8_0", "tiny-q5_1"), case_name
);

// The option changes a quantised model's decoding steps and nothing else:
// the prompt's pass (many rows) is the same to the bit, each step after it
// differs; an f16 model's steps are the same whichever way it is set.
TEST(IntegerActivations, OnlyTheStepsOfAQuantisedModelChange) {
  struct Case {
    const char* model;
    bool steps_change;
  };
  for (const Case& c : {Case{"mini-q5_0", true}, Case{"tiny-q5_1", true}, Case{"mini-en-f16", false}}) {
    SCOPED_TRACE(c.model);
    const std::string dir = kFixtures + "/" + c.model;
    auto model = Model::load(dir + "/model.bin");
    ASSERT_TRUE(model) << model.error();
    const Model& m = **model;
    const std::vector<float> features = read_f32(dir + "/speech.encoder.f32");
    const auto prompt = m.tokenizer().encode(" " + read_json(dir + "/golden.json")["prompt"].get<std::string>());
    ASSERT_TRUE(prompt);
    auto run = [&](bool integer) {
      Compute compute(2);
      compute.set_integer_activations(integer);
      Decoder decoder(m, compute, features);
      std::vector<std::vector<float>> out;
      auto first = decoder.feed(initial_tokens(m, *prompt), true);
      EXPECT_TRUE(first) << first.error();
      out.push_back(first ? *first : std::vector<float>{});
      for (int s = 0; s < 3; ++s) {
        const std::int32_t token = m.specials().timestamp_begin + s;
        auto step = decoder.feed(std::span(&token, 1), false);
        EXPECT_TRUE(step) << step.error();
        out.push_back(step ? *step : std::vector<float>{});
      }
      return out;
    };
    const auto exact = run(false);
    const auto integer = run(true);
    EXPECT_EQ(exact[0], integer[0]) << "the prompt's pass";
    for (std::size_t s = 1; s < exact.size(); ++s) EXPECT_EQ(!c.steps_change, exact[s] == integer[s]) << "step " << s;
  }
}

// Products split by output rows and attention by heads, on every thread
// count: the encoder's output and the logits agree far inside the
// reference's tolerance (BLAS may round a block of rows differently from
// the whole, and one thread takes larger blocks of positions), and the
// tokens are the same. The floors are lifted so that even the small
// models' work is split.
class ThreadCounts : public testing::TestWithParam<const char*> {};

TEST_P(ThreadCounts, SameLogitsAndTokens) {
  const std::string dir = kFixtures + "/" + GetParam();
  const nlohmann::json golden = read_json(dir + "/golden.json");
  auto model = Model::load(dir + "/model.bin");
  ASSERT_TRUE(model) << model.error();
  const Model& m = **model;
  const std::vector<float> samples = read_f32(kFixtures + "/audio/speech.f32");
  const TranscribeOptions options{golden["prompt"].get<std::string>(), golden["max_tokens"].get<int>()};
  const auto prompt = m.tokenizer().encode(" " + options.prompt);
  ASSERT_TRUE(prompt);
  const std::vector<std::int32_t> initial = initial_tokens(m, *prompt);

  struct Run {
    std::vector<float> features, prompt_logits, step_logits;
    std::vector<std::int32_t> tokens;
  };
  auto run = [&](int threads) {
    Compute compute(threads);
    compute.set_min_parallel(0, 0);
    Run r;
    const LogMel mel = log_mel(compute, samples, m.mel_filters(), m.hyper().n_mels);
    r.features = encode(m, compute, mel.values.data(), mel.n_frames);
    Decoder decoder(m, compute, r.features);
    auto logits = decoder.feed(initial, true);
    EXPECT_TRUE(logits) << logits.error();
    if (logits) r.prompt_logits = std::move(*logits);
    for (int s = 0; s < 4; ++s) {
      const std::int32_t token = m.specials().timestamp_begin + s;
      auto step = decoder.feed(std::span(&token, 1), false);
      EXPECT_TRUE(step) << step.error();
      if (step) r.step_logits.insert(r.step_logits.end(), step->begin(), step->end());
    }
    auto transcript = transcribe(m, compute, samples, options);
    EXPECT_TRUE(transcript) << transcript.error();
    if (transcript)
      for (const WindowResult& w : transcript->windows)
        r.tokens.insert(r.tokens.end(), w.tokens.begin(), w.tokens.end());
    return r;
  };
  const Run one = run(1);
  ASSERT_FALSE(one.tokens.empty());
  for (int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Run other = run(threads);
    for (const auto& [ours, theirs] :
         {std::pair{&one.features, &other.features}, std::pair{&one.prompt_logits, &other.prompt_logits},
          std::pair{&one.step_logits, &other.step_logits}}) {
      ASSERT_EQ(ours->size(), theirs->size());
      EXPECT_LE(difference(ours->data(), theirs->data(), ours->size()).value, 1e-5f * max_abs(*ours));
    }
    EXPECT_EQ(one.tokens, other.tokens);
  }
}

// f32 weights (BLAS) and f16 weights (our products), and the tiny shape,
// whose six heads do not divide evenly among four threads.
INSTANTIATE_TEST_SUITE_P(
    Storages, ThreadCounts, testing::Values("mini-en", "mini-en-f16", "tiny"),
    [](const testing::TestParamInfo<const char*>& param) {
      std::string name = param.param;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    }
);

// The engine keeps the prompt's tokens between files: each file, whatever
// came before it and with whichever prompt, transcribes as a fresh call
// does.
TEST(Engine, EachFileAsAFreshTranscription) {
  const std::string dir = kFixtures + "/mini-en";
  const nlohmann::json golden = read_json(dir + "/golden.json");
  const std::string prompt = golden["prompt"].get<std::string>();
  const int max_tokens = golden["max_tokens"].get<int>();
  auto engine = SpeechEngine::load(dir + "/model.bin", 2);
  ASSERT_TRUE(engine) << engine.error();
  Compute compute(2);
  const std::vector<float> speech = read_f32(kFixtures + "/audio/speech.f32");
  const std::vector<float> tone = read_f32(kFixtures + "/audio/tone.f32");
  struct Call {
    const std::vector<float>* samples;
    std::string prompt;
  };
  const Call calls[] = {
      {&speech, prompt}, {&tone, prompt}, {&speech, ""}, {&speech, "Another prompt"}, {&speech, prompt}};
  for (const Call& call : calls) {
    SCOPED_TRACE(call.prompt);
    const TranscribeOptions options{call.prompt, max_tokens};
    const auto ours = (*engine)->transcribe(*call.samples, options);
    const auto fresh = transcribe((*engine)->model(), compute, *call.samples, options);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->text, ours->text);
    ASSERT_EQ(fresh->windows.size(), ours->windows.size());
    for (std::size_t w = 0; w < ours->windows.size(); ++w) {
      EXPECT_EQ(fresh->windows[w].tokens, ours->windows[w].tokens);
      EXPECT_EQ(fresh->windows[w].no_speech_prob, ours->windows[w].no_speech_prob);
    }
  }
}

// A stop asked for gives the audio up wherever it comes (before the
// encoder's first layer, between its layers, between decoding steps), and
// the engine's next call transcribes as if nothing had been given up.
TEST(Engine, AStopGivesTheAudioUpAndTheNextCallIsWhole) {
  const std::string dir = kFixtures + "/mini-en";
  const nlohmann::json golden = read_json(dir + "/golden.json");
  const TranscribeOptions options{golden["prompt"].get<std::string>(), golden["max_tokens"].get<int>()};
  auto engine = SpeechEngine::load(dir + "/model.bin", 2);
  ASSERT_TRUE(engine) << engine.error();
  const std::vector<float> speech = read_f32(kFixtures + "/audio/speech.f32");
  int asked = 0;
  const auto whole = (*engine)->transcribe(speech, options, [&] {
    ++asked;
    return false;
  });
  ASSERT_TRUE(whole) << whole.error();
  const int layers = (*engine)->model().hyper().n_audio_layer;
  ASSERT_GT(asked, layers + 1) << "no decoding step asked";
  for (const int at : {1, layers, layers + 1, asked}) {
    SCOPED_TRACE("stopped at ask " + std::to_string(at));
    int n = 0;
    const auto stopped = (*engine)->transcribe(speech, options, [&] { return ++n == at; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kTranscriptionStopped);
    const auto again = (*engine)->transcribe(speech, options);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text, whole->text);
    ASSERT_EQ(again->windows.size(), whole->windows.size());
    for (std::size_t w = 0; w < whole->windows.size(); ++w)
      EXPECT_EQ(again->windows[w].tokens, whole->windows[w].tokens);
  }
}

}  // namespace
}  // namespace tovrin::speech
