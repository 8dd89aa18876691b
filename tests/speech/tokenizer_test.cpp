#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecars/tovrin/speech/model_file.h"
#include "sidecars/tovrin/speech/tokenizer.h"
#include "sidecars/tovrin/speech/transcribe.h"
#include "speech/small_model.h"

namespace tovrin::speech {
namespace {

// The ids the public tokenizer gives each vocabulary size.
TEST(SpecialTokens, FollowTheVocabularySize) {
  struct Case {
    std::int32_t n_vocab;
    std::vector<std::int32_t> ids;  // eot sot english translate transcribe lm previous no-speech no-timestamps begin
    bool multilingual;
  };
  const Case cases[] = {
      {51864, {50256, 50257, 50258, 50357, 50358, 50359, 50360, 50361, 50362, 50363}, false},
      {51865, {50257, 50258, 50259, 50358, 50359, 50360, 50361, 50362, 50363, 50364}, true},
      {51866, {50257, 50258, 50259, 50359, 50360, 50361, 50362, 50363, 50364, 50365}, true},
  };
  for (const Case& c : cases) {
    const auto s = SpecialTokens::for_vocabulary(c.n_vocab);
    ASSERT_TRUE(s) << c.n_vocab;
    EXPECT_EQ(
        c.ids, (std::vector<std::int32_t>{
                   s->eot, s->sot, s->first_language, s->translate, s->transcribe, s->start_of_lm, s->start_of_previous,
                   s->no_speech, s->no_timestamps, s->timestamp_begin})
    ) << c.n_vocab;
    EXPECT_EQ(c.multilingual, s->multilingual);
    // 1501 timestamps, 0.00 to 30.00 s, close every vocabulary.
    EXPECT_EQ(c.n_vocab - 1, s->timestamp_begin + 1500);
  }
  for (std::int32_t n : {0, 50257, 51863, 51867, 51868}) EXPECT_FALSE(SpecialTokens::for_vocabulary(n)) << n;
}

// The GPT-2 pattern, piece by piece, independent of any vocabulary.
TEST(Tokenizer, SplitsLikeTheGpt2Pattern) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"hello world", {"hello", " world"}},
      {"   x", {"  ", " x"}},
      {"x   ", {"x", "   "}},
      {"a\n\nb", {"a", "\n", "\n", "b"}},
      {"a \n b", {"a", " \n", " b"}},
      {"it's we're they'll I'd", {"it", "'s", " we", "'re", " they", "'ll", " I", "'d"}},
      {"IT'S", {"IT", "'", "S"}},
      {"'sand", {"'s", "and"}},
      {" 123abc 4.5", {" 123", "abc", " 4", ".", "5"}},
      {"?!... (x)", {"?!...", " (", "x", ")"}},
      {"Café 日本語", {"Café", " 日本語"}},
      {"\u00a0x", {"\u00a0", "x"}},  // no-break space is space, but not the optional leading ' '
      {"x\u3000\u3000y", {"x", "\u3000", "\u3000", "y"}},
      {"Ω٣", {"Ω", "٣"}},  // Arabic-Indic digit is a number
      {"♪♪ la", {"♪♪", " la"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view piece : Tokenizer::split(c.text)) got.emplace_back(piece);
    EXPECT_EQ(c.pieces, got) << c.text;
  }
}

class TokenizerVectors : public testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(TOVRIN_SPEECH_FIXTURES) + "/tokenizer.json");
    ASSERT_TRUE(in);
    vectors_ = nlohmann::json::parse(in);
    auto file = ModelFile::load(std::string(TOVRIN_SPEECH_FIXTURES) + "/mini-en/model.bin");
    ASSERT_TRUE(file) << file.error();
    tokenizer_.emplace(file->vocabulary, file->specials);
  }
  nlohmann::json vectors_;
  std::optional<Tokenizer> tokenizer_;
};

// Encodings, decodings and the non-speech list the reference computed over
// the same vocabulary.
TEST_F(TokenizerVectors, MatchTheReference) {
  for (const auto& c : vectors_["encode"]) {
    const std::string text = c["text"].get<std::string>();
    const auto ids = tokenizer_->encode(text);
    ASSERT_TRUE(ids) << text;
    EXPECT_EQ(c["ids"].get<std::vector<std::int32_t>>(), *ids) << text;
    EXPECT_EQ(text, tokenizer_->decode(*ids));
  }
  for (const auto& c : vectors_["decode"]) {
    const auto ids = c["ids"].get<std::vector<std::int32_t>>();
    EXPECT_EQ(c["text"].get<std::string>(), tokenizer_->decode(ids)) << c["ids"].dump();
  }
  EXPECT_EQ(vectors_["non_speech"].get<std::vector<std::int32_t>>(), tokenizer_->non_speech_tokens());
}

TEST_F(TokenizerVectors, RefusesTextThatIsNotUtf8) {
  for (std::string bad :
       {std::string("ab\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"), std::string("x\xc0\xafy")}) {
    const auto ids = tokenizer_->encode(bad);
    ASSERT_FALSE(ids);
    EXPECT_EQ("text to encode is not valid UTF-8", ids.error());
  }
}

// The prompt keeps its last n_text_ctx/2 - 1 tokens after start-of-previous.
TEST(InitialTokens, PromptIsCutFromTheFront) {
  for (std::int32_t n_vocab : {51864, 51865}) {
    HyperParameters hyper = SmallModel().hyper;
    hyper.n_vocab = n_vocab;
    const SmallModel small(hyper);
    const Model model(ModelFile{
        small.hyper, *SpecialTokens::for_vocabulary(n_vocab), small.filters, small.vocabulary, small.tensor_map(), {}});
    const SpecialTokens& s = model.specials();
    std::vector<std::int32_t> tail = {s.sot};
    if (n_vocab == 51865) tail = {s.sot, s.first_language, s.transcribe};
    EXPECT_EQ(tail, initial_tokens(model, {}));
    const std::vector<std::int32_t> prompt = {11, 12, 13, 14, 15};
    std::vector<std::int32_t> want = {s.start_of_previous, 13, 14, 15};  // n_text_ctx 8: keeps 3
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(want, initial_tokens(model, prompt));
  }
}

}  // namespace
}  // namespace tovrin::speech
