#include "common/think_block.h"

#include <algorithm>
#include <utility>

namespace tovrin::text {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skip_space(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, is_space);
  return text.substr(static_cast<std::size_t>(first - text.begin()));
}

}  // namespace

std::string_view without_leading_think(std::string_view reply) {
  const std::string_view opened = skip_space(reply);
  if (!opened.starts_with(kOpen)) return reply;
  const std::size_t close = opened.find(kClose, kOpen.size());
  if (close == std::string_view::npos) return {};
  return skip_space(opened.substr(close + kClose.size()));
}

std::string ThinkFilter::feed(std::string_view piece) {
  switch (state_) {
    case State::answer: return std::string(piece);
    case State::opening: {
      held_.append(piece);
      const std::string_view opened = skip_space(held_);
      if (opened.empty()) return {};
      if (opened.size() < kOpen.size() && kOpen.starts_with(opened)) return {};
      if (!opened.starts_with(kOpen)) {
        state_ = State::answer;
        return std::exchange(held_, {});
      }
      held_ = std::string(opened.substr(kOpen.size()));
      state_ = State::inside;
      return take_after_end();
    }
    case State::inside: held_.append(piece); return take_after_end();
    case State::leaving: {
      const std::string_view rest = skip_space(piece);
      if (rest.empty()) return {};
      state_ = State::answer;
      return std::string(rest);
    }
  }
  return {};
}

// Inside the block: what follows its end, or nothing yet, keeping only what
// could be the start of a split "</think>".
std::string ThinkFilter::take_after_end() {
  const std::size_t close = held_.find(kClose);
  if (close == std::string::npos) {
    if (held_.size() >= kClose.size()) held_.erase(0, held_.size() - (kClose.size() - 1));
    return {};
  }
  const std::string rest = std::exchange(held_, {}).substr(close + kClose.size());
  state_ = State::leaving;
  return feed(rest);
}

std::string ThinkFilter::finish() {
  if (state_ != State::opening) return {};
  state_ = State::answer;
  return std::exchange(held_, {});
}

}  // namespace tovrin::text
