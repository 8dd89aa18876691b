#pragma once
// What of a large answer crosses to the page. The page reads every list again
// after each change, and a list of megabytes handed over in a reply is turned
// into a script string here, serialised for the IPC and rebuilt in the web
// process. Most of those lists did not change, and a changed one differs from
// the last answer in a record or two. So the page keeps the text of each large
// answer it received, under a tag, and names that tag when it calls again; the
// desktop keeps the same text and answers with only the difference: "same",
// or the bytes that changed between unchanged stretches of the kept text.
//
// (Serving the text on the page's own scheme for fetch() avoids the script
// string, but WebKitGTK hands such a body to the web process 8 KiB per
// message: a 13.8 MB list arrived about 140 ms later than inside a reply.)
//
// Safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrin::desktop {

class KeptAnswers {
 public:
  // Shorter answers cross whole and are not kept: a difference would save
  // less than it costs.
  static constexpr std::size_t kLargeAnswer = 32 * 1024;
  // Kept answers per page load, and the bytes they may hold together; the
  // least recently used go first (the newest one always stays).
  static constexpr std::size_t kKeptCalls = 64;
  static constexpr std::size_t kKeptBytes = 256u * 1024 * 1024;

  // The new text is the kept one rebuilt as
  //   kept[0, a) + first + kept[b, c) + second + kept[d, end)
  // with offsets counted in UTF-16 code units, as the page's strings count.
  struct Splice {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::string first, second;
  };
  // The reply for one answer: the text itself (kept under a tag when `tag`
  // is set), "the same as your tag", or a splice of the text behind that tag
  // (the result kept under `tag`).
  struct Whole {
    std::shared_ptr<const std::string> text;
    std::optional<std::string> tag;
  };
  struct Same {};
  struct Changed {
    std::string tag;
    Splice splice;
  };
  using Reply = std::variant<Whole, Same, Changed>;

  // `call` names the command and its arguments; `seen` is the tag the page
  // holds for that call, if any. The text is moved, never copied.
  Reply relay(std::string_view call, std::optional<std::string_view> seen, std::string text);

  // A new page load holds none of the old page's answers.
  void forget_all();

 private:
  struct Kept {
    std::string tag;
    std::shared_ptr<const std::string> text;
    std::uint64_t used = 0;
  };
  void keep(std::string_view call, std::string tag, std::shared_ptr<const std::string> text);

  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
  std::uint64_t counter_ = 0;
};

// How `now` differs from `before`, as a splice of `before`, when the bytes
// it adds are fewer than half of `now`: a common start and end, and between
// them at most one stretch of `before` that moved past an inserted piece (a
// saved record moves to the front of its list). Offsets are UTF-16 code
// units; both texts are valid UTF-8.
std::optional<KeptAnswers::Splice> splice_between(std::string_view before, std::string_view now);

}  // namespace tovrin::desktop
