#pragma once
// Failures are values: an operation yields its value or one English message.
// Exceptions are reserved for programming errors and are caught at the
// dispatcher and worker boundaries.
//
// Result is std::expected with one addition: it is [[nodiscard]] as a type,
// so the build refuses a call whose failure is dropped (g++ accepts a
// dropped std::expected silently). A result that is deliberately ignored says
// so with a (void) cast and a reason.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovrin {

template <typename T, typename E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  using value_type = T;
  using error_type = E;

  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // Two results compare as the expecteds they are. Without this, the
  // standard's value comparison would take the derived type for a value.
  template <typename T2, typename E2>
  friend constexpr bool operator==(const Result& x, const Result<T2, E2>& y) {
    return static_cast<const Base&>(x) == static_cast<const std::expected<T2, E2>&>(y);
  }
};

// Success of an operation that yields nothing.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The one way to put context before a failure's message: the prefix is
// written as it should read ("Could not start bridge: " + cause). A success
// passes through untouched.
template <typename T>
Result<T> with_context(Result<T> result, std::string_view prefix) {
  if (!result) return fail(std::string(prefix) + std::move(result).error());
  return result;
}

}  // namespace tovrin

// TRY(expr): evaluates any std::expected (Result included); on failure returns
// its error from the enclosing function, otherwise yields the value (void
// results yield nothing). A GNU statement expression, so it reads like
// straight-line code.
#define TRY(expr)                                                                                     \
  __extension__({                                                                                     \
    auto&& tovrin_try_result_ = (expr);                                                               \
    if (!tovrin_try_result_) [[unlikely]]                                                             \
      return std::unexpected<typename std::remove_cvref_t<decltype(tovrin_try_result_)>::error_type>( \
          std::move(tovrin_try_result_).error()                                                       \
      );                                                                                              \
    std::move(tovrin_try_result_).value();                                                            \
  })
