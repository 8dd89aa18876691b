#include "desktop/shell/large_answers.h"

#include <array>

#include "common/random.h"

namespace tovrin::desktop {

Result<std::string> new_answer_token() {
  std::array<unsigned char, 16> bytes{};
  TRY(random::fill(bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  return token;
}

LargeAnswers::LargeAnswers(Clock now) : now_(std::move(now)) {}

LargeAnswers::Reply LargeAnswers::relay(std::string_view call, std::optional<std::string_view> seen,
                                        std::string text) {
  if (text.size() < kLargeAnswer) return Inline{std::move(text)};
  std::shared_ptr<const std::string> held;
  if (seen) {
    std::lock_guard lock(mutex_);
    if (auto kept = kept_.find(call); kept != kept_.end() && kept->second.tag == *seen) {
      kept->second.used = ++counter_;
      held = kept->second.text;
    }
  }
  // Compared outside the lock: a long list takes a few milliseconds, and the
  // main thread claims tokens meanwhile.
  if (held && *held == text) return Same{};
  auto token = new_answer_token();
  if (!token) return Inline{std::move(text)};
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(mutex_);
  const auto now = now_();
  forget_unclaimed(now);
  std::string tag = std::to_string(++counter_);
  keep(call, tag, shared);
  pending_.insert_or_assign(*token, Pending{std::move(shared), now});
  return Fetch{std::move(*token), std::move(tag)};
}

std::shared_ptr<const std::string> LargeAnswers::claim(std::string_view token) {
  std::lock_guard lock(mutex_);
  forget_unclaimed(now_());
  auto pending = pending_.find(token);
  if (pending == pending_.end()) return nullptr;
  auto text = std::move(pending->second.text);
  pending_.erase(pending);
  return text;
}

void LargeAnswers::forget_all() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  pending_.clear();
}

void LargeAnswers::keep(std::string_view call, std::string tag, std::shared_ptr<const std::string> text) {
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

void LargeAnswers::forget_unclaimed(std::chrono::steady_clock::time_point now) {
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.since >= kUnclaimedLife; });
}

}  // namespace tovrin::desktop
