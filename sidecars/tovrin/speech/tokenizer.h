#pragma once
// Byte-level BPE over the model file's vocabulary: the rank of a merge is
// the id of the merged token, so the vocabulary alone is the merge table.
// Text is first split with the GPT-2 pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// using ICU's letter, number and White_Space classes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "sidecars/tovrin/speech/model_file.h"

namespace tovrin::speech {

class Tokenizer {
 public:
  // `vocabulary` in id order; only ids below specials.eot are ordinary.
  Tokenizer(const std::vector<std::string>& vocabulary, const SpecialTokens& specials);

  // Fails on text that is not UTF-8.
  Result<std::vector<std::int32_t>> encode(std::string_view text) const;

  // The text of the ordinary tokens among `ids`; special ids and
  // timestamps are left out. Bytes that are not UTF-8 become U+FFFD, one
  // for each maximal invalid part, as a replacing UTF-8 decoder does.
  std::string decode(std::span<const std::int32_t> ids) const;

  // Tokens of symbols and music signs that transcription never emits, the
  // public list spelt in this vocabulary.
  std::vector<std::int32_t> non_speech_tokens() const;

  // The pre-tokenizer's pieces (for tests).
  static std::vector<std::string_view> split(std::string_view text);

 private:
  std::vector<std::int32_t> encode_piece(std::string_view piece) const;

  std::vector<std::string> vocabulary_;  // ordinary tokens only
  std::unordered_map<std::string, std::int32_t> ranks_;
};

}  // namespace tovrin::speech
