#pragma once
// join_v<a, b, ...>: the concatenation of constant string_views, itself a
// constant, so a name built from another constant (a service name from the
// application identifier) is written once and still usable where a constant
// is required.

#include <array>
#include <cstddef>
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

}  // namespace detail

template <const std::string_view&... Parts>
inline constexpr std::string_view join_v = detail::Join<Parts...>::value;

}  // namespace tovrin
