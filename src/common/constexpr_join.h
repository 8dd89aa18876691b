#pragma once
// join_v<a, b, ...>: the concatenation of constant string_views, itself a
// constant (and null-terminated), so a name built from another constant (a
// service name from the application identifier, an address from a port) is
// written once and still usable where a constant is required.
// decimal_v<n>: the decimal text of a constant number, for joining.
// number_word_v<n>, capital_number_word_v<n>: the English word of a small
// constant count ("ten", "Ten"), for messages that spell a limit out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrin {
namespace detail {

template <const std::string_view&... Parts>
struct Join {
  static constexpr auto storage = [] {
    std::array<char, (Parts.size() + ... + 0) + 1> chars{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...})
      for (char c : part) chars[at++] = c;
    return chars;
  }();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

template <std::uint64_t N>
struct Decimal {
  static constexpr std::size_t digits = [] {
    std::size_t count = 1;
    for (std::uint64_t n = N; n >= 10; n /= 10) ++count;
    return count;
  }();
  static constexpr auto storage = [] {
    std::array<char, digits + 1> chars{};
    std::uint64_t n = N;
    for (std::size_t i = digits; i-- > 0; n /= 10) chars[i] = static_cast<char>('0' + n % 10);
    return chars;
  }();
  static constexpr std::string_view value{storage.data(), digits};
};

inline constexpr std::array<std::string_view, 13> kNumberWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};

template <std::size_t N, bool Capital>
struct NumberWord {
  static_assert(N < kNumberWords.size(), "a larger count is written in digits");
  static constexpr std::string_view word = kNumberWords[N];
  static constexpr auto storage = [] {
    std::array<char, word.size() + 1> chars{};
    for (std::size_t i = 0; i < word.size(); ++i) chars[i] = word[i];
    if (Capital) chars[0] = static_cast<char>(chars[0] - 'a' + 'A');
    return chars;
  }();
  static constexpr std::string_view value{storage.data(), word.size()};
};

}  // namespace detail

template <const std::string_view&... Parts>
inline constexpr std::string_view join_v = detail::Join<Parts...>::value;

template <std::uint64_t N>
inline constexpr std::string_view decimal_v = detail::Decimal<N>::value;

template <std::size_t N>
inline constexpr std::string_view number_word_v = detail::NumberWord<N, false>::value;

template <std::size_t N>
inline constexpr std::string_view capital_number_word_v = detail::NumberWord<N, true>::value;

}  // namespace tovrin
