#pragma once
// Finding a local AI command-line client ("codex", "claude") the way a shell
// would, then in the places its installers use.
//
// The search path is searched like a shell's, with one difference: empty and
// relative entries are skipped. An empty entry means the working directory,
// and a client run from whatever folder the program was started in could be
// anything. Only regular files the user may execute count, on the path and
// in the install locations alike.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin {

// Where the installers of a client put it, in the order they are tried; a
// leading "~/" stands for the home directory. Empty for other names.
std::span<const std::string_view> cli_install_locations(std::string_view name);

// The environment a search reads (PATH and HOME); none when unset.
struct SearchEnvironment {
  std::optional<std::string> path;
  std::optional<std::string> home;

  static SearchEnvironment current();
};

// The search path first, then `locations` ("~/" joined to HOME, skipped when
// HOME is unset).
std::optional<std::filesystem::path> locate_cli(
    std::string_view name, std::span<const std::string_view> locations,
    const SearchEnvironment& env = SearchEnvironment::current()
);

// As locate_cli, failing with "{name} CLI is not installed or executable".
Result<std::filesystem::path> require_cli(
    std::string_view name, std::span<const std::string_view> locations,
    const SearchEnvironment& env = SearchEnvironment::current()
);

// As locate_cli, falling back to the bare name (starting it then fails the
// usual way).
std::filesystem::path find_cli_executable(
    std::string_view name, std::span<const std::string_view> locations,
    const SearchEnvironment& env = SearchEnvironment::current()
);

}  // namespace tovrin
