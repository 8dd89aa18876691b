// The text rules of form pages and job descriptions. Character references
// are checked against the named-reference table of the HTML standard in both
// directions: every name of the table decodes to its characters, and a
// decoder written here from the standard's rules (longest name of the table,
// numeric references with the standard's replacements) agrees with ours on
// any text. The cleaning rules are checked on what holds whatever order tags
// and references are handled in: the white space is collapsed and trimmed,
// question keys are runs of [a-z0-9] joined by single "_", and cleaning
// never crashes on any bytes.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/application_engine/text.h"

using tovrin::fuzz::check;
namespace engine = tovrin::sidecar::application_engine;

namespace {

struct NamedReference {
  std::string_view name;
  std::string_view replacement;
};

// The standard's table (entities.json), as the tree keeps it.
constexpr NamedReference kTable[] = {
#include "sidecars/tovrin/application_engine/html_entities.inc"
};

const NamedReference* exact(std::string_view name) {
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const NamedReference*>;
    for (const auto& entry : kTable) map->emplace(entry.name, &entry);
    return map;
  }();
  const auto found = index->find(name);
  return found == index->end() ? nullptr : found->second;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The numeric character reference end state of the standard: C1 numbers
// through windows-1252 where it assigns them.
char32_t numeric_replacement(unsigned long long value) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 27> kC1 = {{
      {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021},
      {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8E, 0x017D}, {0x91, 0x2018},
      {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC},
      {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A}, {0x9C, 0x0153}, {0x9E, 0x017E}, {0x9F, 0x0178},
  }};
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  for (const auto& [from, to] : kC1)
    if (from == value) return to;
  return static_cast<char32_t>(value);
}

// The standard's character reference state in text, written independently
// of the decoder under test.
std::string reference_decode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t after = i + 1;
    if (after < text.size() && text[after] == '#') {
      std::size_t j = after + 1;
      const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
      if (hex) ++j;
      const std::size_t start = j;
      unsigned long long value = 0;
      while (j < text.size()) {
        const char c = text[j];
        int digit = -1;
        if (c >= '0' && c <= '9')
          digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          digit = c - 'A' + 10;
        if (digit < 0) break;
        value = std::min<unsigned long long>(value * (hex ? 16 : 10) + static_cast<unsigned>(digit), 0x110000);
        ++j;
      }
      if (j == start) {  // no digits: not a reference
        out += '&';
        i = after;
        continue;
      }
      if (j < text.size() && text[j] == ';') ++j;
      append_utf8(out, numeric_replacement(value));
      i = j;
      continue;
    }
    // The longest name of the table the text continues with.
    const NamedReference* found = nullptr;
    for (std::size_t length = std::min<std::size_t>(text.size() - after, 40); length > 0 && !found; --length)
      found = exact(text.substr(after, length));
    if (found) {
      out += found->replacement;
      i = after + found->name.size();
    } else {
      out += '&';
      i = after;
    }
  }
  return out;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);

  // Table to characters: the name alone, and the name inside the text.
  if (size >= 2) {
    const std::size_t pick = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % std::size(kTable);
    const NamedReference& entry = kTable[pick];
    check(
        engine::decode_html_references("&" + std::string(entry.name)) == entry.replacement,
        "every name of the standard's table decodes to its characters"
    );
    if (entry.name.ends_with(';')) {
      const std::string embedded = std::string(text.substr(2)) + "&" + std::string(entry.name);
      check(
          engine::decode_html_references(embedded) == reference_decode(embedded),
          "a name of the table after any text decodes as the standard says"
      );
    }
  }

  // Characters to table: whatever the text, only the standard's references
  // are replaced, each as the standard says.
  const std::string decoded = engine::decode_html_references(text);
  check(decoded == reference_decode(text), "references decode as the standard's table and rules say");
  if (tovrin::text::is_valid_utf8(text))
    check(tovrin::text::is_valid_utf8(decoded), "decoding valid UTF-8 gives valid UTF-8");

  // Cleaning, whatever order tags and references are handled in.
  const std::string cleaned = engine::clean_text(text);
  if (!cleaned.empty()) {
    check(!is_white(cleaned.front()) && !is_white(cleaned.back()), "cleaned text is trimmed");
  }
  check(cleaned.find("  ") == std::string::npos, "cleaned text has no run of blanks");
  const std::string key = engine::normalized_question(text);
  check(
      std::ranges::all_of(key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }),
      "a question key holds only a-z, 0-9 and _"
  );
  check(
      key.find("__") == std::string::npos && !key.starts_with('_') && !key.ends_with('_'),
      "a question key joins its words with single _"
  );
  check(engine::underscore_words(key) == key, "a question key is its own key");
  if (!key.empty()) check(engine::has_underscore_words(key, key), "a key holds itself as words");
  if (tovrin::text::is_valid_utf8(text)) {
    check(
        engine::folded_clean_text(text) == tovrin::text::fold_case(cleaned),
        "folded clean text is the cleaned text folded"
    );
    if (!cleaned.empty()) check(engine::choice_matches(text, text), "an answer picks the choice of its own text");
  }
  for (std::size_t at = 0; at <= text.size() && at < 64; ++at) {
    (void)engine::word_character_at(text, at);
    (void)engine::word_character_before(text, at);
  }
  return 0;
}
