#pragma once
// Failures are values: an operation yields its value or one English message.
// Exceptions are reserved for programming errors and are caught at the
// dispatcher and worker boundaries.

#include <expected>
#include <string>
#include <utility>

namespace tovrin {

template <typename T>
using Result = std::expected<T, std::string>;

// Success of an operation that yields nothing.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// Prefixes a failure with context ("reading profile: " + cause).
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
  if (!result) return fail(std::string(context) + result.error());
  return result;
}

}  // namespace tovrin

// TRY(expr): evaluates a Result; on failure returns the failure from the
// enclosing function, otherwise yields the value (void results yield nothing).
// A GNU statement expression, so it reads like straight-line code.
#define TRY(expr)                                                         \
  __extension__({                                                         \
    auto&& tovrin_try_result_ = (expr);                                   \
    if (!tovrin_try_result_) [[unlikely]]                                 \
      return std::unexpected<std::string>(std::move(tovrin_try_result_).error()); \
    std::move(tovrin_try_result_).value();                                \
  })
