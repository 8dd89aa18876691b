# The package version lives in src/common/identity.h, the one place for the
# application's identity; the project takes it from there, and the installed
# package its version from the application's.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/common/identity.h" tovrin_version_line
  REGEX "kPackageVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\";")
if(NOT tovrin_version_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "src/common/identity.h: kPackageVersion not found")
endif()
set(TOVRIN_PACKAGE_VERSION ${CMAKE_MATCH_1})
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/common/identity.h" tovrin_app_version_line
  REGEX "kAppVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\";")
if(NOT tovrin_app_version_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "src/common/identity.h: kAppVersion not found")
endif()
set(TOVRIN_APP_VERSION ${CMAKE_MATCH_1})
