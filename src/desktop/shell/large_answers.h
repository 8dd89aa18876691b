#pragma once
// How a large answer reaches the page without being copied into a script
// value. Handing a reply to the page turns the answer text into a JavaScript
// string in this process, serialises it for the IPC and rebuilds it on the
// other side: three copies of a list that can run to megabytes, and the page
// asks for every list again after each change. A large answer is kept here
// instead; the page is told a one-time token, fetches the bytes on the page's
// own scheme (tovrin://localhost/answer/<token>) and parses them there.
//
// The page also says, per call, which kept answer it already holds for the
// same command and arguments (its tag). When the new answer is byte for byte
// that one, only "the same" crosses, and the page parses its own copy again.
//
// Safe to use from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace tovrin::desktop {

class LargeAnswers {
 public:
  // Answers shorter than this go inside the reply: a fetch costs more than
  // they do.
  static constexpr std::size_t kLargeAnswer = 32 * 1024;
  // Kept answers per page load, and the bytes they may hold together; the
  // least recently used go first (the newest one always stays).
  static constexpr std::size_t kKeptCalls = 64;
  static constexpr std::size_t kKeptBytes = 256u * 1024 * 1024;
  // A token the page has not fetched by then is forgotten.
  static constexpr std::chrono::seconds kUnclaimedLife{120};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit LargeAnswers(Clock now = std::chrono::steady_clock::now);

  // The reply for one answer: the text itself, "the same as your tag", or a
  // token to fetch the text with and the tag the page keeps it under.
  struct Inline {
    std::string text;
  };
  struct Same {};
  struct Fetch {
    std::string token;
    std::string tag;
  };
  using Reply = std::variant<Inline, Same, Fetch>;

  // `call` names the command and its arguments; `seen` is the tag the page
  // holds for that call, if any. The text is moved, never copied. Without a
  // random source the text goes inside the reply.
  Reply relay(std::string_view call, std::optional<std::string_view> seen, std::string text);

  // The text behind a token, once: the token is spent by the first claim.
  std::shared_ptr<const std::string> claim(std::string_view token);

  // A new page load holds none of the old page's answers.
  void forget_all();

 private:
  struct Kept {
    std::string tag;
    std::shared_ptr<const std::string> text;
    std::uint64_t used = 0;
  };
  struct Pending {
    std::shared_ptr<const std::string> text;
    std::chrono::steady_clock::time_point since;
  };
  void keep(std::string_view call, std::string tag, std::shared_ptr<const std::string> text);
  void forget_unclaimed(std::chrono::steady_clock::time_point now);

  Clock now_;
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
  std::map<std::string, Pending, std::less<>> pending_;
  std::uint64_t counter_ = 0;
};

// A fresh token: 128 random bits as 32 lower-case hexadecimal digits.
Result<std::string> new_answer_token();

}  // namespace tovrin::desktop
