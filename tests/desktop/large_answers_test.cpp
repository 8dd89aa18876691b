// What crosses to the page for an answer: the text itself, "the same", or a
// one-time token. A wrong "same" would show the page a stale list, and a
// token that serves twice or lives on would hand an answer to whoever asks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/shell/large_answers.h"

namespace tovrin::desktop {
namespace {

using namespace std::chrono_literals;

std::string large(char fill, std::size_t extra = 0) { return std::string(LargeAnswers::kLargeAnswer + extra, fill); }

// The clock the store reads, moved by the test.
struct TestClock {
  std::chrono::steady_clock::time_point now{};
  LargeAnswers::Clock clock() {
    return [this] { return now; };
  }
};

LargeAnswers::Fetch fetched(const LargeAnswers::Reply& reply) {
  const auto* fetch = std::get_if<LargeAnswers::Fetch>(&reply);
  EXPECT_NE(fetch, nullptr);
  return fetch ? *fetch : LargeAnswers::Fetch{};
}

bool same(const LargeAnswers::Reply& reply) { return std::holds_alternative<LargeAnswers::Same>(reply); }

TEST(LargeAnswers, ASmallAnswerCrossesInsideItsReply) {
  LargeAnswers answers;
  const std::string text(LargeAnswers::kLargeAnswer - 1, 'a');
  const auto reply = answers.relay("list", std::nullopt, text);
  ASSERT_TRUE(std::holds_alternative<LargeAnswers::Inline>(reply));
  EXPECT_EQ(std::get<LargeAnswers::Inline>(reply).text, text);
  // Nothing is kept for it: the page holds no tag to name.
  EXPECT_FALSE(same(answers.relay("list", "1", text)));
}

TEST(LargeAnswers, ATokenServesItsTextOnceAndIsUnguessable) {
  LargeAnswers answers;
  const auto first = fetched(answers.relay("list", std::nullopt, large('a')));
  const auto text = answers.claim(first.token);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, large('a'));
  EXPECT_EQ(answers.claim(first.token), nullptr);
  EXPECT_EQ(answers.claim(""), nullptr);
  EXPECT_EQ(answers.claim(first.tag), nullptr);

  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    const auto token = new_answer_token();
    ASSERT_TRUE(token) << token.error();
    ASSERT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    tokens.insert(*token);
  }
  EXPECT_EQ(tokens.size(), 200u);
}

// Only the tag the desktop gave for this very call, with byte-for-byte the
// same text, is answered "same".
TEST(LargeAnswers, SameOnlyForTheHeldTextOfTheSameCall) {
  enum class Seen { held, other_calls, never_given, none };
  const struct {
    const char* what;
    Seen seen;
    std::string text;
    bool same;
  } cases[] = {
      {"the held text again", Seen::held, large('a'), true},
      {"no tag", Seen::none, large('a'), false},
      {"another call's tag", Seen::other_calls, large('a'), false},
      {"a tag never given", Seen::never_given, large('a'), false},
      {"one byte longer", Seen::held, large('a', 1), false},
      {"same length, other bytes", Seen::held, large('b'), false},
  };
  for (const auto& c : cases) {
    LargeAnswers answers;
    const std::string held = fetched(answers.relay("list:a", std::nullopt, large('a'))).tag;
    const std::string other = fetched(answers.relay("list:b", std::nullopt, large('a'))).tag;
    std::optional<std::string_view> seen;
    if (c.seen == Seen::held) seen = held;
    if (c.seen == Seen::other_calls) seen = other;
    if (c.seen == Seen::never_given) seen = "999";
    EXPECT_EQ(same(answers.relay("list:a", seen, c.text)), c.same) << c.what;
  }
}

TEST(LargeAnswers, AChangedAnswerReplacesTheHeldOne) {
  LargeAnswers answers;
  const auto first = fetched(answers.relay("list", std::nullopt, large('a')));
  const auto second = fetched(answers.relay("list", first.tag, large('b')));
  EXPECT_NE(second.tag, first.tag);
  EXPECT_EQ(*answers.claim(second.token), large('b'));
  // The page now holds the second text; the first tag names nothing.
  EXPECT_TRUE(same(answers.relay("list", second.tag, large('b'))));
  EXPECT_FALSE(same(answers.relay("list", first.tag, large('a'))));
}

TEST(LargeAnswers, ANewPageLoadAndTimeForgetWhatWasNotFetched) {
  TestClock clock;
  LargeAnswers answers(clock.clock());
  const auto before = fetched(answers.relay("list", std::nullopt, large('a')));
  answers.forget_all();
  EXPECT_EQ(answers.claim(before.token), nullptr);
  EXPECT_FALSE(same(answers.relay("list", before.tag, large('a'))));

  const auto kept = fetched(answers.relay("other", std::nullopt, large('c')));
  const auto late = fetched(answers.relay("late", std::nullopt, large('d')));
  clock.now += LargeAnswers::kUnclaimedLife - 1s;
  EXPECT_NE(answers.claim(kept.token), nullptr);
  clock.now += 1s;
  EXPECT_EQ(answers.claim(late.token), nullptr);
  // A held answer does not expire with its token.
  EXPECT_TRUE(same(answers.relay("late", late.tag, large('d'))));
}

TEST(LargeAnswers, TheLeastRecentlyUsedCallIsForgottenFirst) {
  LargeAnswers answers;
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < LargeAnswers::kKeptCalls; ++i)
    tags.push_back(fetched(answers.relay("call " + std::to_string(i), std::nullopt, large('a'))).tag);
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
