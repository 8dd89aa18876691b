#include "desktop/shell/kept_answers.h"

#include <algorithm>

namespace tovrin::desktop {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when a code point starts at `at` (or the text ends there).
bool boundary(std::string_view text, std::size_t at) { return at >= text.size() || !continuation(text[at]); }

// UTF-16 code units before increasing byte offsets of one text.
class Utf16Offsets {
 public:
  explicit Utf16Offsets(std::string_view text) : text_(text) {}
  std::uint64_t at(std::size_t offset) {
    // One unit per lead byte, two for a four-byte sequence's (written so
    // that the compiler can count many bytes at once).
    std::uint64_t units = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    for (std::size_t i = position_; i < offset; ++i)
      units += static_cast<std::uint64_t>((bytes[i] & 0xC0) != 0x80) + static_cast<std::uint64_t>(bytes[i] >= 0xF0);
    position_ = offset;
    return units_ += units;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::uint64_t units_ = 0;
};

// Where `head` of `from` reappears in `in` such that everything of `in` from
// there on is the start of `from`; npos when it does not.
std::size_t reappears(std::string_view from, std::string_view in) {
  if (from.empty()) return std::string_view::npos;
  const std::size_t at = in.find(from.substr(0, std::min<std::size_t>(64, from.size())));
  if (at == std::string_view::npos) return at;
  const std::size_t rest = in.size() - at;
  if (rest > from.size() || in.substr(at) != from.substr(0, rest)) return std::string_view::npos;
  return at;
}

}  // namespace

std::optional<KeptAnswers::Splice> splice_between(std::string_view before, std::string_view now) {
  const std::size_t shorter = std::min(before.size(), now.size());
  std::size_t head = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shorter), now.begin()).first -
      before.begin()
  );
  while (head > 0 && !(boundary(before, head) && boundary(now, head))) --head;
  // The common end, a block at a time first.
  constexpr std::size_t kBlock = 4096;
  std::size_t tail = 0;
  while (tail + kBlock <= shorter - head &&
         before.substr(before.size() - tail - kBlock, kBlock) == now.substr(now.size() - tail - kBlock, kBlock))
    tail += kBlock;
  while (tail < shorter - head && before[before.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
  while (tail > 0 && !(boundary(before, before.size() - tail) && boundary(now, now.size() - tail))) --tail;
  const std::string_view old_middle = before.substr(head, before.size() - tail - head);
  const std::string_view new_middle = now.substr(head, now.size() - tail - head);

  // Byte offsets into `before`, and the inserted pieces.
  struct Candidate {
    std::size_t b, c;
    std::string_view first, second;
    std::size_t inserted() const { return first.size() + second.size(); }
  };
  Candidate best{head, head, new_middle, {}};
  // A stretch of the old middle now follows something new (a record moved to
  // the front), or something new follows it (a record moved back).
  if (const std::size_t at = reappears(old_middle, new_middle); at != std::string_view::npos) {
    const Candidate moved{head, head + new_middle.size() - at, new_middle.substr(0, at), {}};
    if (moved.inserted() < best.inserted()) best = moved;
  }
  if (const std::size_t at = reappears(new_middle, old_middle); at != std::string_view::npos) {
    const Candidate moved{head + at, before.size() - tail, {}, new_middle.substr(old_middle.size() - at)};
    if (moved.inserted() < best.inserted()) best = moved;
  }
  if (best.inserted() * 2 >= now.size()) return std::nullopt;
  Utf16Offsets units(before);
  KeptAnswers::Splice splice;
  splice.a = units.at(head);
  splice.b = units.at(best.b);
  splice.c = units.at(best.c);
  splice.d = units.at(before.size() - tail);
  splice.first = std::string(best.first);
  splice.second = std::string(best.second);
  return splice;
}

KeptAnswers::Reply KeptAnswers::relay(std::string_view call, std::optional<std::string_view> seen, std::string text) {
  if (text.size() < kLargeAnswer) return Whole{std::make_shared<const std::string>(std::move(text)), std::nullopt};
  std::shared_ptr<const std::string> held;
  if (seen) {
    std::lock_guard lock(mutex_);
    if (auto kept = kept_.find(call); kept != kept_.end() && kept->second.tag == *seen) {
      kept->second.used = ++counter_;
      held = kept->second.text;
    }
  }
  // Compared outside the lock: a long list takes a few milliseconds, and
  // other calls are answered meanwhile.
  if (held && *held == text) return Same{};
  std::optional<Splice> splice;
  if (held) splice = splice_between(*held, text);
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::string tag;
  {
    std::lock_guard lock(mutex_);
    tag = std::to_string(++counter_);
    keep(call, tag, shared);
  }
  if (splice) return Changed{std::move(tag), std::move(*splice)};
  return Whole{std::move(shared), std::move(tag)};
}

void KeptAnswers::forget_all() {
  std::lock_guard lock(mutex_);
  kept_.clear();
}

void KeptAnswers::keep(std::string_view call, std::string tag, std::shared_ptr<const std::string> text) {
  kept_.insert_or_assign(std::string(call), Kept{std::move(tag), std::move(text), counter_});
  auto bytes = [&] {
    std::size_t total = 0;
    for (const auto& [name, kept] : kept_) total += kept.text->size();
    return total;
  };
  while (kept_.size() > 1 && (kept_.size() > kKeptCalls || bytes() > kKeptBytes)) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    kept_.erase(oldest);
  }
}

}  // namespace tovrin::desktop
