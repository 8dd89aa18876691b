#pragma once
// How every sidecar reads its command line: a request for help is answered
// with status 0, an option error with the usage and status 2.

#include <optional>

#include <CLI/CLI.hpp>

namespace tovrin::sidecar {

// The exit status when the program must end at once, nothing when it goes on.
inline std::optional<int> parse_command_line(CLI::App& cli, int argc, char** argv) {
  cli.failure_message(CLI::FailureMessage::help);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return cli.exit(help);
  } catch (const CLI::ParseError& error) {
    cli.exit(error);
    return 2;
  }
  return std::nullopt;
}

}  // namespace tovrin::sidecar
