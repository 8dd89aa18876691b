#include "pulse_server.h"

#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tovrin::capture::testing {
namespace {

using namespace std::chrono_literals;

// Reads the wrapper's output up to the empty line that ends its
// environment.
std::string read_until_blank_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find("\n\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the private PulseAudio did not start in time");
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) throw std::runtime_error("the private PulseAudio did not start");
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace

PulseServer::PulseServer() {
  proc::Command command;
  command.program = TOVRIN_SOURCE_DIR "/tests/harness/with-pulseaudio";
  command.args = {"/bin/sh", "-c", "env; echo; exec cat >/dev/null"};
  command.stdin_mode = proc::Stdio::pipe;
  command.stdout_mode = proc::Stdio::pipe;
  command.stderr_mode = proc::Stdio::inherit;
  auto child = proc::spawn(std::move(command));
  if (!child) throw std::runtime_error("with-pulseaudio: " + child.error());
  wrapper_.emplace(std::move(*child));
  keep_alive_ = wrapper_->take_stdin();
  const proc::UniqueFd out = wrapper_->take_stdout();
  const std::string text = read_until_blank_line(out.get(), 60s);

  const std::vector<std::string> wanted = {
      "PULSE_SERVER", "PULSE_CLIENTCONFIG", "HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos && end > at;
       at = end + 1, end = text.find('\n', at)) {
    const std::string line = text.substr(at, end - at);
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "TOVRIN_PULSE_PID") daemon_pid_ = static_cast<pid_t>(std::stol(value));
    for (const auto& want : wanted)
      if (name == want) environment_.emplace_back(name, value);
  }
  if (daemon_pid_ <= 0 || environment_.size() != wanted.size())
    throw std::runtime_error("with-pulseaudio did not say how to reach its server");
}

PulseServer::~PulseServer() {
  keep_alive_.reset();
  // The wrapper stops its daemon and removes its folder once its command
  // ended; a wrapper still there after that is killed with its group.
  if (wrapper_) (void)wrapper_->wait_for(30s);
}

bool PulseServer::run(const std::filesystem::path& program, const std::vector<std::string>& args) const {
  proc::Command command;
  command.program = program;
  command.args = args;
  command.environment = environment_;
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::inherit;
  auto child = proc::spawn(std::move(command));
  if (!child) return false;
  auto status = child->wait_for(60s);
  return status && *status && (*status)->success();
}

bool PulseServer::pactl(const std::vector<std::string>& args) const { return run("/usr/bin/pactl", args); }

bool PulseServer::play(const std::filesystem::path& file, const std::string& sink) const {
  return run("/usr/bin/paplay", {"--device=" + sink, file.string()});
}

void write_tone(const std::filesystem::path& file, double frequency, double seconds) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = ::sf_open(file.c_str(), SFM_WRITE, &info);
  if (out == nullptr) throw std::runtime_error(std::string("write_tone: ") + ::sf_strerror(nullptr));
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<std::int16_t> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(
        std::lround(32767.0 / 3.0 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 48000.0))
    );
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  ::sf_writef_short(out, samples.data(), static_cast<sf_count_t>(frames));
  ::sf_close(out);
}

}  // namespace tovrin::capture::testing
