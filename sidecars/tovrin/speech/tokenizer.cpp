/*
 * Text becomes token ids in two stages: a splitter cuts it into pieces by character class, then
 * byte-pair merging turns each piece into ids on its own, so no token spans two pieces. Both
 * directions rest on the table the constructor fills, where a token's index is its id and its id
 * is also its merge priority. Decoding joins the tokens' bytes and repairs the UTF-8 at the end.
 * The list of non-speech tokens is found by encoding fixed symbols with the same encoder.
 */
#include "sidecars/tovrin/speech/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "common/text.h"

namespace tovrin::speech {
namespace {

enum class Kind { letter, number, space, other };

// One character as the half-open byte range [begin, end) in the text, so that pieces found by
// counting characters can be cut out as bytes.
struct CodePoint {
  std::size_t begin;
  std::size_t end;
  Kind kind;
  UChar32 value;
};

Kind kind_of(UChar32 c) {
  // White space is tested first because tab and newline are control characters by general category
  // and would otherwise fall to other. Combining marks are neither letters nor numbers, so they do
  // end up in other.
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return Kind::space;
  const std::uint32_t mask = U_GET_GC_MASK(c);
  if (mask & U_GC_L_MASK) return Kind::letter;
  if (mask & U_GC_N_MASK) return Kind::number;
  return Kind::other;
}

// The input must be valid UTF-8.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(p, i, length, c);
    out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(i), kind_of(c), c});
  }
  return out;
}

}  // namespace

Tokenizer::Tokenizer(const std::vector<std::string>& vocabulary, const SpecialTokens& specials) {
  // Ids from eot upwards stay out of both tables, so text that spells a special token is encoded
  // as plain text and decode skips those ids.
  const std::size_t ordinary = std::min(vocabulary.size(), static_cast<std::size_t>(specials.eot));
  vocabulary_.assign(vocabulary.begin(), vocabulary.begin() + static_cast<std::ptrdiff_t>(ordinary));
  ranks_.reserve(ordinary);
  // A repeated token keeps its last id, as a dictionary built in id order does.
  for (std::size_t i = 0; i < ordinary; ++i) ranks_.insert_or_assign(vocabulary_[i], static_cast<std::int32_t>(i));
}

// The pieces are views into `text`, in order and without gaps, so they join up to the whole input
// and must not outlive it.
std::vector<std::string_view> Tokenizer::split(std::string_view text) {
  static constexpr std::string_view kContractions[] = {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"};
  const std::vector<CodePoint> cps = code_points(text);
  std::vector<std::string_view> pieces;
  const std::size_t n = cps.size();
  std::size_t i = 0;
  // Takes characters [from, to) and moves i past them; `to` must be greater than `from`, or the
  // loop would not advance.
  auto piece = [&](std::size_t from, std::size_t to) {
    pieces.push_back(text.substr(cps[from].begin, cps[to - 1].end - cps[from].begin));
    i = to;
  };
  while (i < n) {
    bool matched = false;
    // Contractions are tried only where a piece starts: "can't" gives "can" and "'t", but in " 's"
    // the space takes the apostrophe first, giving " '" and "s".
    for (std::string_view c : kContractions) {
      if (text.substr(cps[i].begin).starts_with(c)) {
        piece(i, i + c.size());  // ASCII: one code point per byte
        matched = true;
        break;
      }
    }
    if (matched) continue;
    for (Kind kind : {Kind::letter, Kind::number, Kind::other}) {
      // Only a plain space, not a tab or newline, may lead a run, and only when a character of
      // this kind follows it.
      std::size_t j = (cps[i].value == ' ' && i + 1 < n && cps[i + 1].kind == kind) ? i + 1 : i;
      if (cps[j].kind != kind) continue;
      while (j < n && cps[j].kind == kind) ++j;
      piece(i, j);
      matched = true;
      break;
    }
    if (matched) continue;
    // A run of white space; before a non-space it leaves its last
    // character to start the next piece, unless it is that one character.
    std::size_t j = i;
    while (j < n && cps[j].kind == Kind::space) ++j;
    // "a  b" gives "a", " " and " b". A lone tab before a letter is taken whole, as leaving it
    // would make an empty piece.
    piece(i, (j == n || j - i == 1) ? j : j - 1);
  }
  return pieces;
}

std::vector<std::int32_t> Tokenizer::encode_piece(std::string_view piece) const {
  // A piece that is itself a token needs no merging.
  if (auto whole = ranks_.find(std::string(piece)); whole != ranks_.end()) return {whole->second};
  std::vector<std::string> parts;
  for (char byte : piece) parts.emplace_back(1, byte);
  std::string pair;
  while (parts.size() > 1) {
    // parts.size() stands for no pair found, since a pair's index is always smaller.
    std::size_t best = parts.size();
    std::int32_t best_rank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      pair.assign(parts[i]).append(parts[i + 1]);
      const auto found = ranks_.find(pair);
      // The lowest id wins and, by the strict comparison, the leftmost of equal pairs. With "ab"
      // as 300 and "bc" as 290, "abc" becomes "a", "bc".
      if (found != ranks_.end() && (best == parts.size() || found->second < best_rank)) {
        best = i;
        best_rank = found->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  std::vector<std::int32_t> ids;
  ids.reserve(parts.size());
  for (const std::string& part : parts) {
    const auto found = ranks_.find(part);
    // Every single byte is a token of a byte-level vocabulary; a file
    // without one cannot spell that byte, so it is dropped.
    if (found != ranks_.end()) ids.push_back(found->second);
  }
  return ids;
}

Result<std::vector<std::int32_t>> Tokenizer::encode(std::string_view text) const {
  if (!text::is_valid_utf8(text)) return fail("text to encode is not valid UTF-8");
  std::vector<std::int32_t> ids;
  for (std::string_view piece : split(text)) {
    const std::vector<std::int32_t> part = encode_piece(piece);
    ids.insert(ids.end(), part.begin(), part.end());
  }
  return ids;
}

std::string Tokenizer::decode(std::span<const std::int32_t> ids) const {
  std::string bytes;
  for (std::int32_t id : ids)
    if (id >= 0 && static_cast<std::size_t>(id) < vocabulary_.size())
      bytes += vocabulary_[static_cast<std::size_t>(id)];
  // Repaired only after joining, because one character's bytes may be spread over several tokens.
  return text::to_valid_utf8(bytes);
}

std::vector<std::int32_t> Tokenizer::non_speech_tokens() const {
  std::vector<std::string> symbols;
  for (char c : std::string_view("\"#()*+/:;<=>@[\\]^_`{|}~")) symbols.emplace_back(1, c);
  for (const char* s : {"「", "」",  "『", "』", "<<",  ">>",  "<<<", ">>>", "--", "---", "-(", "-[",
                        "('", "(\"", "((", "))", "(((", ")))", "[[",  "]]",  "{{", "}}",  "♪♪", "♪♪♪"})
    symbols.emplace_back(s);
  const std::set<std::string> miscellaneous = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};
  symbols.insert(symbols.end(), miscellaneous.begin(), miscellaneous.end());
  std::set<std::int32_t> result;
  auto first = [&](std::string_view text) {
    // The result is dereferenced unchecked because the literals passed in are valid UTF-8, the one
    // thing encode fails on.
    const std::vector<std::int32_t> ids = *encode(text);
    if (!ids.empty()) result.insert(ids.front());
  };
  first(" -");
  first(" '");
  for (const std::string& symbol : symbols) {
    for (const std::string& form : {symbol, " " + symbol}) {
      // A symbol spelt with several tokens is skipped, as its first token may also begin ordinary
      // text; the single music signs are the exception and give their first token even then.
      const std::vector<std::int32_t> ids = *encode(form);
      if (!ids.empty() && (ids.size() == 1 || miscellaneous.contains(symbol))) result.insert(ids.front());
    }
  }
  return {result.begin(), result.end()};
}

}  // namespace tovrin::speech
