#pragma once
// A private PulseAudio for one test, started through
// tests/harness/with-pulseaudio: null sinks "call" (the default sink) and
// "room" (whose monitor is the default source). It lives as long as this
// object, and ends with the test process even when that dies.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/proc.h"

namespace tovrin::capture::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

class PulseServer {
 public:
  PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  // What a client needs to reach this server and no other.
  const Environment& environment() const { return environment_; }
  pid_t daemon_pid() const { return daemon_pid_; }

  // Runs pactl against this server; true on status 0.
  bool pactl(const std::vector<std::string>& args) const;

  // Plays `file` into `sink` and waits until it has been played; true on
  // status 0.
  bool play(const std::filesystem::path& file, const std::string& sink) const;

 private:
  bool run(const std::filesystem::path& program, const std::vector<std::string>& args) const;

  std::optional<proc::Child> wrapper_;
  proc::UniqueFd keep_alive_;  // its standard input: closing it ends the server
  Environment environment_;
  pid_t daemon_pid_ = -1;
};

// Writes `seconds` of a sine of `frequency` Hz (a third of full scale) as a
// 48 kHz stereo WAV file.
void write_tone(const std::filesystem::path& file, double frequency, double seconds);

}  // namespace tovrin::capture::testing
