// The engine's innermost loops go uninstrumented in a sanitised build: the
// sanitisers' check of each element kept the compiler from vectorising them
// and cost several times their arithmetic, most of the sanitised engine
// tests' time. Whoever calls such a loop first checks, once, every byte it
// may read or write (expect_addressable).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#define TOVRIN_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

namespace tovrin::speech {

// `count` elements of T from `from`; a bad one is reported as the address
// sanitiser reports any bad access. Nothing in an uninstrumented build.
template <class T>
inline void expect_addressable(
    [[maybe_unused]] const T* from, [[maybe_unused]] std::size_t count, [[maybe_unused]] bool write
) {
#if defined(__SANITIZE_ADDRESS__)
  void* begin = const_cast<T*>(from);
  if (void* bad = __asan_region_is_poisoned(begin, count * sizeof(T)))
    __asan_report_error(
        __builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0), bad, write ? 1 : 0,
        sizeof(T)
    );
#endif
}

}  // namespace tovrin::speech
