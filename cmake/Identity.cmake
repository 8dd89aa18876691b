# The package version lives in src/common/identity.h, the one place for the
# application's identity; the project takes it from there.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/common/identity.h" tovrin_version_line
  REGEX "kPackageVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\";")
if(NOT tovrin_version_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "src/common/identity.h: kPackageVersion not found")
endif()
set(TOVRIN_PACKAGE_VERSION ${CMAKE_MATCH_1})
