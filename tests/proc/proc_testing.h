#pragma once
// Checks shared by the tests that start real children: the helper program,
// the children of this test process, and whether a process is gone.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovrin::testing {

inline std::string proc_helper() { return TOVRIN_PROC_HELPER; }

// The whole of /proc/PID/<what>, empty when the process is gone. A process
// that ends while it is read fails the read with ESRCH, which a stream
// iterator would throw, so this reads with plain system calls.
inline std::string proc_file(pid_t pid, const char* what) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Fields of /proc/PID/stat after the command name: state, then ppid.
inline bool read_stat(pid_t pid, char& state, pid_t& ppid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  rest >> state >> ppid;
  return static_cast<bool>(rest);
}

// Every process whose parent is this one, zombies included.
inline std::vector<pid_t> children_of_self() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    pid_t pid = atoi(e->d_name);
    char state;
    pid_t ppid;
    if (pid > 0 && read_stat(pid, state, ppid) && ppid == getpid()) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

// A pid written into a file by the helper's grandchild-to action.
inline pid_t read_pid_file(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Waits until the helper's grandchild-to action has written its pid; 0 when
// it never does.
inline pid_t wait_for_pid_file(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  pid_t pid = read_pid_file(path);
  while (pid <= 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = read_pid_file(path);
  }
  return pid;
}

// Gone: no such process, or only a zombie left for someone else to reap.
inline bool process_gone(pid_t pid) {
  char state;
  pid_t ppid;
  return !read_stat(pid, state, ppid) || state == 'Z' || state == 'X';
}

// Waits for a process to go; signal delivery is asynchronous and a loaded
// machine may take its time.
inline bool becomes_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tovrin::testing
