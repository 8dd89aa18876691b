# The `fuzz` preset's compiler: clang-16 (scripts/packages/optional/fuzz.txt)
# with libFuzzer's coverage hooks in every object; the targets link libFuzzer
# itself (fuzz/CMakeLists.txt).
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_FLAGS_INIT "-fsanitize=fuzzer-no-link")
# libstdc++ 12 declares std::expected only when __cpp_concepts is 202002L or
# more; clang 16 has what <expected> needs but still reports 201907L.
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=fuzzer-no-link -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined")
