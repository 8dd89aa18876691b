// A child program for the process tests, driven by a list of actions on its
// command line and run in order; it exits 0 after the last action.
//
//   out N | err N          write exactly N bytes ('x') on stdout / stderr
//   out-line T | err-line T  write T and a newline
//   exit N                 exit with code N
//   raise N                send itself signal N
//   ignore-term            ignore SIGTERM from now on
//   grandchild             fork a process that sleeps an hour (longer than
//                          any test may run, so only a kill ends it) holding the
//                          standard streams; print its pid on stdout
//   grandchild-to PATH     the same, writing its pid into the file PATH
//   detached-grandchild    as grandchild, but the grandchild first leaves
//                          the group with setsid(), as a client's helper does
//   detached-grandchild-to PATH  the same, writing its pid into the file PATH
//   sleep MS               sleep MS milliseconds
//   cat                    copy stdin to stdout until end of file
//   count-stdin            read stdin to end of file, print the byte count
//   env NAME               print the variable's value, or "<unset>"
//   open-fds               print how many descriptors above 2 are open
//   pgid                   print "pid pgid"
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>

namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) _exit(120);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

void write_bytes(int fd, long count) {
  static char block[65536];
  memset(block, 'x', sizeof block);
  while (count > 0) {
    size_t n = count < static_cast<long>(sizeof block) ? static_cast<size_t>(count) : sizeof block;
    write_all(fd, block, n);
    count -= static_cast<long>(n);
  }
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (action == "out") {
      write_bytes(1, atol(arg)), ++i;
    } else if (action == "err") {
      write_bytes(2, atol(arg)), ++i;
    } else if (action == "out-line") {
      write_text(1, std::string(arg) + "\n"), ++i;
    } else if (action == "err-line") {
      write_text(2, std::string(arg) + "\n"), ++i;
    } else if (action == "exit") {
      return atoi(arg);
    } else if (action == "raise") {
      signal(atoi(arg), SIG_DFL);
      raise(atoi(arg));
      ++i;
    } else if (action == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (action == "grandchild" || action == "grandchild-to" || action == "detached-grandchild" ||
               action == "detached-grandchild-to") {
      const bool detached = action.rfind("detached", 0) == 0;
      const bool to_file = action.size() > 3 && action.compare(action.size() - 3, 3, "-to") == 0;
      pid_t pid = fork();
      if (pid == 0) {
        if (detached && setsid() < 0) _exit(121);
        sleep_ms(3600000);
        _exit(0);
      }
      if (!to_file) {
        write_text(1, std::to_string(pid) + "\n");
      } else {
        int fd = open(arg, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        write_text(fd, std::to_string(pid));
        close(fd);
        ++i;
      }
    } else if (action == "sleep") {
      sleep_ms(atol(arg)), ++i;
    } else if (action == "cat") {
      char buffer[65536];
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) > 0) write_all(1, buffer, static_cast<size_t>(n));
    } else if (action == "count-stdin") {
      char buffer[65536];
      long total = 0;
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) > 0) total += n;
      write_text(1, std::to_string(total) + "\n");
    } else if (action == "env") {
      const char* value = getenv(arg);
      write_text(1, std::string(value ? value : "<unset>") + "\n"), ++i;
    } else if (action == "open-fds") {
      int count = 0;
      DIR* dir = opendir("/proc/self/fd");
      while (dirent* e = readdir(dir)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++count;
      }
      closedir(dir);
      write_text(1, std::to_string(count) + "\n");
    } else if (action == "pgid") {
      write_text(1, std::to_string(getpid()) + " " + std::to_string(getpgid(0)) + "\n");
    } else {
      write_text(2, "unknown action " + action + "\n");
      return 125;
    }
  }
  return 0;
}
