#include "harness/child.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/cli_locate.h"

extern char** environ;

namespace tovrin::testing {

namespace fs = std::filesystem;

namespace {

fs::path program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  auto found = locate_cli(name, {});
  if (!found) throw std::runtime_error(name + " is not on PATH");
  return *found;
}

std::vector<std::pair<std::string, std::string>> merged_environment(const Environment& overrides) {
  Environment merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (auto eq = entry.find('='); eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty())
      merged.erase(name);
    else
      merged[name] = value;
  }
  return {merged.begin(), merged.end()};
}

}  // namespace

Child::Child(std::vector<std::string> argv, ChildOptions options) {
  if (argv.empty()) throw std::invalid_argument("a child needs a program");
  proc::Command command;
  command.program = program_path(argv.front());
  command.args.assign(argv.begin() + 1, argv.end());
  command.environment = merged_environment(options.environment);
  command.inherit_environment = false;
  if (!options.log.empty()) {
    out_path_ = err_path_ = options.log;
  } else if (!options.output_dir.empty()) {
    static std::atomic<int> counter{0};
    const std::string stem = "child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out_path_ = options.output_dir / (stem + ".out");
    err_path_ = options.output_dir / (stem + ".err");
  }
  command.stdout_mode = out_path_.empty() ? proc::Stdio::inherit : proc::Stdio::file;
  command.stderr_mode = err_path_.empty() ? proc::Stdio::inherit : proc::Stdio::file;
  command.stdout_file = out_path_;
  command.stderr_file = err_path_;
  if (options.pipe_stdout) command.stdout_mode = proc::Stdio::pipe;
  auto child = proc::spawn(std::move(command));
  if (!child) throw std::runtime_error("spawn " + argv.front() + ": " + child.error());
  child_ = std::make_unique<proc::Child>(std::move(*child));
}

Child::Child(
    const fs::path& program, const std::vector<std::string>& args, const Environment& env, const fs::path& output_dir
)
    : Child(
          [&] {
            std::vector<std::string> argv{program.string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          ChildOptions{.environment = env, .log = {}, .output_dir = output_dir}
      ) {}

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (child_) kill_now();
}

pid_t Child::pid() const { return child_ ? child_->pid() : -1; }

bool Child::running() { return !exit_ && !wait_for(std::chrono::milliseconds(0)); }

std::optional<ChildExit> Child::wait_for(std::chrono::milliseconds bound) {
  if (exit_ || !child_) return exit_;
  auto ended = child_->wait_for(bound);
  if (!ended || !*ended) return std::nullopt;
  const proc::ExitStatus& status = **ended;
  exit_ = status.code ? ChildExit{true, *status.code} : ChildExit{false, status.signal.value_or(0)};
  return exit_;
}

void Child::signal(int number) {
  if (child_) (void)child_->signal(number);
}

void Child::terminate() {
  if (child_) (void)child_->signal_group(SIGTERM);
}

void Child::kill_now() {
  if (!child_) return;
  (void)child_->signal_group(SIGKILL);
  if (child_->reap() && !exit_) wait_for(std::chrono::milliseconds(0));
}

proc::UniqueFd Child::take_stdout() { return child_ ? child_->take_stdout() : proc::UniqueFd(); }

std::string Child::out() const { return out_path_.empty() ? std::string() : read_text(out_path_); }
std::string Child::err() const { return err_path_.empty() ? std::string() : read_text(err_path_); }

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace tovrin::testing
