# Shared build settings and helpers for every area of the tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(tovrin_warnings INTERFACE)
target_compile_options(tovrin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
  # GCC 12 reports impossible overlaps inside libstdc++'s string concatenation
  # once optimising (GCC bug 105329): a false positive, not ours to fix.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  # A combined unit is no longer the main file of the sources it includes,
  # so GCC takes their own anonymous-namespace types for a header's: a
  # warning about the combining, not about the sources.
  $<$<AND:$<BOOL:${TOVRIN_UNITY}>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>
  $<$<BOOL:${TOVRIN_WERROR}>:-Werror>)

# LLVM's linker where it is installed (scripts/setup installs it): the
# sanitised tree links some 90 test programs of 20-60 MB each, which GNU ld
# takes two to three times as long over.
find_program(TOVRIN_LLD ld.lld)
if(TOVRIN_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=lld)
endif()

if(TOVRIN_SANITIZE)
  # No vptr check: WebKitGTK's JavaScriptCore is built without RTTI, and when
  # it releases its objects through libstdc++'s inline code that our objects
  # also instantiate, the check misreads them and stops the desktop a few
  # seconds into every run.
  # The undefined-behaviour checks as one list: tests/CMakeLists.txt leaves
  # them out of the test sources.
  set(TOVRIN_UNDEFINED_SANITIZER_OPTIONS -fsanitize=undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer ${TOVRIN_UNDEFINED_SANITIZER_OPTIONS})
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # The suite starts well over a thousand processes of this tree, and a
  # position-independent program of 20-60 MB spends much of its start-up
  # relocating itself (a sixth of a one-case test run's CPU, a third of the
  # page suites' dispatch harness's): these programs are never installed, so
  # they are linked at a fixed address.
  set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
  include(CheckPIESupported)
  check_pie_supported()
endif()

# How many of CTest's slots a suite driving a real browser takes; scripts/test
# gives CTest two slots a core. Such a suite waits on its browser much of the
# time: on two cores four at once kept both busy, but eight at once beside
# the speech fixtures overloaded an eight-core machine, so with more cores
# each takes more slots, and above four cores at most half as many run as
# there are cores. nproc counts the cores this process may use, as
# scripts/test's `ctest -j` does.
execute_process(COMMAND nproc OUTPUT_VARIABLE tovrin_cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT tovrin_cores MATCHES "^[0-9]+$")
  set(tovrin_cores 8)  # unknown: taken for a large machine
endif()
if(tovrin_cores LESS_EQUAL 2)
  set(TOVRIN_BROWSER_SLOTS 1)
elseif(tovrin_cores LESS_EQUAL 4)
  set(TOVRIN_BROWSER_SLOTS 2)
else()
  set(TOVRIN_BROWSER_SLOTS 4)
endif()

# tovrin_library(NAME SOURCES ... LIBS ...): one static library per area.
function(tovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE tovrin_warnings ${ARG_PRIVATE_LIBS})
endfunction()

# tovrin_test(NAME SOURCES ... LIBS ... [LABELS ...] [WORKING_DIRECTORY dir]
#             [EXECUTOR wrapper args...] [PROCESSORS n] [RESOURCE_LOCK name]):
# a GoogleTest binary whose cases CTest runs one by one. With EXECUTOR, every
# run (listing included) goes through that wrapper, e.g. one that starts a
# private D-Bus session first. PROCESSORS and RESOURCE_LOCK tell CTest what a
# heavy case costs: how many of its parallel slots it takes, and what no two
# cases holding the same lock may run beside each other.
function(tovrin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT;EXECUTOR" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_EXECUTOR)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_EXECUTOR})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main tovrin_warnings)
  target_compile_definitions(${name} PRIVATE
    TOVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TOVRIN_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  # A time limit only stops a hung case; a loaded two-core machine runs the
  # sanitised builds several times slower than a quiet one.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Listing runs through the wrapper too (a private D-Bus session or sound
  # server), which a loaded machine can take well over CMake's 5 s to start.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)

# tovrin_add_areas(AREAS folder... [PATTERNS glob...] [DATA folder...]):
# adds each listed folder, in order. A listed folder without its
# CMakeLists.txt fails the configure, and so does a folder matched by one of
# PATTERNS (globs relative to the calling folder) that holds a CMakeLists.txt
# or sources of its own but is neither listed nor named as DATA: a misnamed or
# forgotten folder must fail here, not build green by being skipped.
function(tovrin_add_areas)
  cmake_parse_arguments(ARG "" "" "AREAS;PATTERNS;DATA" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(area IN LISTS ARG_AREAS)
    if(NOT EXISTS ${here}/${area}/CMakeLists.txt)
      message(FATAL_ERROR "${here}: the area ${area} is listed but ${area}/CMakeLists.txt does not exist")
    endif()
  endforeach()
  foreach(pattern IN LISTS ARG_PATTERNS)
    file(GLOB found LIST_DIRECTORIES true RELATIVE ${here} ${here}/${pattern})
    foreach(dir IN LISTS found)
      if(NOT IS_DIRECTORY ${here}/${dir} OR dir IN_LIST ARG_AREAS OR dir IN_LIST ARG_DATA)
        continue()
      endif()
      file(GLOB own ${here}/${dir}/CMakeLists.txt ${here}/${dir}/*.cpp ${here}/${dir}/*.h ${here}/${dir}/*.ts)
      if(own)
        message(FATAL_ERROR "${here}: the folder ${dir} holds a build file or sources but is not a listed area")
      endif()
    endforeach()
  endforeach()
  foreach(area IN LISTS ARG_AREAS)
    add_subdirectory(${area})
  endforeach()
endfunction()
