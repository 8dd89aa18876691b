// The byte-level BPE tokenizer over a vocabulary and a prompt from the
// input: the part before the first NUL holds extra tokens (one a line) after
// the 256 one-byte tokens a byte-level vocabulary starts with, the rest is the
// text. With every byte a token, decoding the encoding gives the text back;
// every id is an ordinary token; text that is not UTF-8 is refused; any ids
// decode to valid UTF-8. The pre-tokenizer's pieces cover the text exactly.

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/speech/tokenizer.h"

using tovrin::fuzz::check;
namespace speech = tovrin::speech;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tovrin::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view extra = nul == std::string_view::npos ? std::string_view{} : input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  std::vector<std::string> vocabulary;
  for (int byte = 0; byte < 256; ++byte) vocabulary.emplace_back(1, static_cast<char>(byte));
  for (std::size_t start = 0; start < extra.size() && vocabulary.size() < 4096;) {
    std::size_t end = extra.find('\n', start);
    if (end == std::string_view::npos) end = extra.size();
    if (end > start) vocabulary.emplace_back(extra.substr(start, end - start));
    start = end + 1;
  }
  const auto specials = *speech::SpecialTokens::for_vocabulary(51865);
  const speech::Tokenizer tokenizer(vocabulary, specials);

  const auto ids = tokenizer.encode(text);
  const bool utf8 = tovrin::text::is_valid_utf8(text);
  check(ids.has_value() == utf8, "text is encoded exactly when it is UTF-8");
  if (ids) {
    for (std::int32_t id : *ids)
      check(id >= 0 && static_cast<std::size_t>(id) < vocabulary.size(), "every id is an ordinary token");
    check(tokenizer.decode(*ids) == text, "decoding the encoding gives the text back");
    std::string joined;
    for (std::string_view piece : speech::Tokenizer::split(text)) {
      check(!piece.empty(), "no piece is empty");
      joined += piece;
    }
    check(joined == text, "the pieces are the text");
  }

  // Any ids, special and out of range ones included, decode to UTF-8.
  std::vector<std::int32_t> raw;
  for (std::size_t i = 0; i + 2 <= text.size() && raw.size() < 512; i += 2)
    raw.push_back(
        static_cast<std::int32_t>(static_cast<unsigned char>(text[i]) << 8 | static_cast<unsigned char>(text[i + 1])) -
        512
    );
  check(tovrin::text::is_valid_utf8(tokenizer.decode(raw)), "any ids decode to valid UTF-8");
  return 0;
}
