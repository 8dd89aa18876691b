// What crosses to the page for a large answer it may already hold. A wrong
// "same" or a splice that rebuilds other bytes would show the page a list
// that is not the desktop's, so every case is checked by rebuilding the text
// the way the page does, in UTF-16 code units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/kept_answers.h"

namespace tovrin::desktop {
namespace {

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// The page's rebuild: held[0, a) + first + held[b, c) + second + held[d, end).
std::u16string rebuilt(std::string_view held, const KeptAnswers::Splice& s) {
  const std::u16string h = utf16(held);
  EXPECT_TRUE(s.a <= s.b && s.b <= s.c && s.c <= s.d && s.d <= h.size());
  return h.substr(0, s.a) + utf16(s.first) + h.substr(s.b, s.c - s.b) + utf16(s.second) + h.substr(s.d);
}

// A list of `count` records as the desktop writes one, newest first.
std::string list(const std::vector<std::string>& records) {
  std::string out = "[";
  for (const auto& record : records) {
    if (out.size() > 1) out += ",";
    out += record;
  }
  return out + "]";
}

std::string record(int n, std::string_view notes = "") {
  return "{\"id\":\"id-" + std::to_string(n) + "\",\"title\":\"Company " + std::to_string(n) + "\",\"notes\":\"" +
         std::string(notes) + "\",\"metadata\":{\"description\":\"" +
         std::string(200, static_cast<char>('a' + n % 26)) + "\"}}";
}

std::vector<std::string> records(int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) out.push_back(record(n));
  return out;
}

TEST(SpliceBetween, RebuildsTheNewTextFromLittleMoreThanWhatChanged) {
  const std::vector<std::string> base = records(100);
  auto with = [&](auto change) {
    auto copy = base;
    change(copy);
    return list(copy);
  };
  const struct {
    const char* what;
    std::string before, now;
  } cases[] = {
      {"a record changed in place", list(base), with([](auto& r) { r[40] = record(40, "edited"); })},
      {"a record saved moves to the front", list(base), with([](auto& r) {
         r.erase(r.begin() + 60);
         r.insert(r.begin(), record(60, "saved"));
       })},
      {"a record moves back", list(base), with([](auto& r) {
         r.erase(r.begin() + 5);
         r.insert(r.begin() + 70, record(5, "due later"));
       })},
      {"a record archived", list(base), with([](auto& r) { r.erase(r.begin() + 99); })},
      {"a record added first", list(base), with([](auto& r) { r.insert(r.begin(), record(500)); })},
      {"the first record of a list gone", list(base), with([](auto& r) { r.erase(r.begin()); })},
      // Both sides share the lead byte of a two-byte character (é and è),
      // and the change sits beside four-byte ones counted as two units.
      {"a change inside a character", list(base) + "\"caf\xC3\xA9 \xF0\x9F\x99\x82\"",
       list(base) + "\"caf\xC3\xA8 \xF0\x9F\x99\x82\""},
      {"a change after four-byte characters", "\xF0\x9F\x99\x82\xF0\x9F\x99\x82" + list(base) + "x",
       "\xF0\x9F\x99\x82\xF0\x9F\x99\x82" + list(base) + "y"},
  };
  for (const auto& c : cases) {
    const auto splice = splice_between(c.before, c.now);
    ASSERT_TRUE(splice) << c.what;
    EXPECT_EQ(rebuilt(c.before, *splice), utf16(c.now)) << c.what;
    // At most one record and its comma.
    EXPECT_LE(splice->first.size() + splice->second.size(), record(100, "due later").size() + 1) << c.what;
  }
}

TEST(SpliceBetween, ATextMostlyNewCrossesWhole) {
  const std::string before = list(records(20));
  std::vector<std::string> other;
  for (int n = 100; n < 120; ++n) other.push_back(record(n));
  EXPECT_FALSE(splice_between(before, list(other)));
  EXPECT_FALSE(splice_between("", before));
}

std::string large(char fill, std::size_t extra = 0) { return std::string(KeptAnswers::kLargeAnswer + extra, fill); }

std::optional<std::string> tag_of(const KeptAnswers::Reply& reply) {
  if (const auto* whole = std::get_if<KeptAnswers::Whole>(&reply)) return whole->tag;
  if (const auto* changed = std::get_if<KeptAnswers::Changed>(&reply)) return changed->tag;
  return std::nullopt;
}

bool same(const KeptAnswers::Reply& reply) { return std::holds_alternative<KeptAnswers::Same>(reply); }

TEST(KeptAnswers, ASmallAnswerCrossesWholeAndIsNotKept) {
  KeptAnswers answers;
  const std::string text(KeptAnswers::kLargeAnswer - 1, 'a');
  const auto reply = answers.relay("list", std::nullopt, text);
  ASSERT_TRUE(std::holds_alternative<KeptAnswers::Whole>(reply));
  EXPECT_EQ(*std::get<KeptAnswers::Whole>(reply).text, text);
  EXPECT_EQ(tag_of(reply), std::nullopt);
}

// Only the tag the desktop gave for this very call, with byte-for-byte the
// same text, is answered "same"; a changed text is a splice of the held one.
TEST(KeptAnswers, SameOrASpliceOnlyAgainstTheHeldTextOfTheSameCall) {
  const std::string kept = list(records(400));
  std::vector<std::string> changed_records = records(400);
  changed_records[10] = record(10, "edited");
  const std::string changed = list(changed_records);
  enum class Seen { held, other_calls, never_given, none };
  enum class Crosses { same, splice, whole };
  const struct {
    const char* what;
    Seen seen;
    std::string text;
    Crosses crosses;
  } cases[] = {
      {"the held text again", Seen::held, kept, Crosses::same},
      {"one record changed", Seen::held, changed, Crosses::splice},
      {"no tag", Seen::none, kept, Crosses::whole},
      {"another call's tag", Seen::other_calls, kept, Crosses::whole},
      {"a tag never given", Seen::never_given, kept, Crosses::whole},
  };
  for (const auto& c : cases) {
    KeptAnswers answers;
    const std::string tag = *tag_of(answers.relay("list:a", std::nullopt, kept));
    const std::string other = *tag_of(answers.relay("list:b", std::nullopt, kept));
    std::optional<std::string_view> seen;
    if (c.seen == Seen::held) seen = tag;
    if (c.seen == Seen::other_calls) seen = other;
    if (c.seen == Seen::never_given) seen = "999";
    const auto reply = answers.relay("list:a", seen, c.text);
    switch (c.crosses) {
      case Crosses::same: EXPECT_TRUE(same(reply)) << c.what; break;
      case Crosses::splice: {
        const auto* splice = std::get_if<KeptAnswers::Changed>(&reply);
        ASSERT_NE(splice, nullptr) << c.what;
        EXPECT_EQ(rebuilt(kept, splice->splice), utf16(c.text)) << c.what;
        break;
      }
      case Crosses::whole: {
        const auto* whole = std::get_if<KeptAnswers::Whole>(&reply);
        ASSERT_NE(whole, nullptr) << c.what;
        EXPECT_EQ(*whole->text, c.text) << c.what;
        EXPECT_TRUE(whole->tag) << c.what;
        break;
      }
    }
  }
}

TEST(KeptAnswers, TheNewTextIsHeldUnderANewTagAndTheOldOneIsForgotten) {
  KeptAnswers answers;
  const std::string first = *tag_of(answers.relay("list", std::nullopt, large('a')));
  const std::string second = *tag_of(answers.relay("list", first, large('b')));
  EXPECT_NE(second, first);
  EXPECT_TRUE(same(answers.relay("list", second, large('b'))));
  EXPECT_FALSE(same(answers.relay("list", first, large('a'))));
}

TEST(KeptAnswers, ANewPageLoadHoldsNothing) {
  KeptAnswers answers;
  const std::string tag = *tag_of(answers.relay("list", std::nullopt, large('a')));
  answers.forget_all();
  EXPECT_FALSE(same(answers.relay("list", tag, large('a'))));
}

TEST(KeptAnswers, TheLeastRecentlyUsedCallIsForgottenFirst) {
  KeptAnswers answers;
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < KeptAnswers::kKeptCalls; ++i)
    tags.push_back(*tag_of(answers.relay("call " + std::to_string(i), std::nullopt, large('a'))));
  // Call 0 is used again, so call 1 is the oldest when one more arrives.
  EXPECT_TRUE(same(answers.relay("call 0", tags[0], large('a'))));
  (void)answers.relay("one more", std::nullopt, large('a'));
  EXPECT_TRUE(same(answers.relay("call 0", tags[0], large('a'))));
  EXPECT_TRUE(same(answers.relay("call 2", tags[2], large('a'))));
  // (Asked again, call 1 is kept anew and pushes out the next oldest.)
  EXPECT_FALSE(same(answers.relay("call 1", tags[1], large('a'))));
}

}  // namespace
}  // namespace tovrin::desktop
