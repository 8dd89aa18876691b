#pragma once
// What a child subreaper needs to find, reap and signal the processes below
// it, for tovrin-reaper and the worker's browser keeper. Header-only and on
// the C library alone: tovrin-reaper starts with every bounded run and links
// nothing else.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin::process_tree {

inline std::optional<pid_t> pid_number(std::string_view text) {
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The parent process id of `pid`, from /proc/{pid}/stat (after the command
// name, which may itself hold spaces and parentheses).
inline std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  stat.remove_prefix(close + 4);  // ") S "
  return pid_number(stat.substr(0, stat.find(' ')));
}

// Every process with its parent, as /proc lists them now.
inline std::vector<std::pair<pid_t, pid_t>> processes() {
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, parent)
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir))
      if (const auto pid = pid_number(entry->d_name))
        if (const auto parent = parent_of(*pid)) all.emplace_back(*pid, *parent);
    ::closedir(dir);
  }
  return all;
}

// This process's children: for a subreaper, also every orphan of its tree.
inline std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto& [pid, parent] : processes())
    if (parent == self) found.push_back(pid);
  return found;
}

// Every process below this one, parents before their children.
inline std::vector<pid_t> descendants() {
  const auto all = processes();
  std::vector<pid_t> found = {::getpid()};
  for (std::size_t at = 0; at < found.size(); ++at)
    for (const auto& [pid, parent] : all)
      if (parent == found[at]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// Reaps every child that ended, telling `ended(pid, status)` of each; true
// once no child is left.
template <class Ended>
bool reap_children(Ended&& ended) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      ended(pid, status);
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return pid < 0 && errno == ECHILD;
  }
}

// Reads what a non-blocking signalfd holds; true when a signal other than
// SIGCHLD (a stop) was among them.
inline bool read_stop_signals(int signals) {
  bool stop = false;
  signalfd_siginfo info{};
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    if (info.ssi_signo != SIGCHLD) stop = true;
  return stop;
}

inline void wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  (void)::poll(&p, 1, static_cast<int>(limit.count()));
}

}  // namespace tovrin::process_tree
