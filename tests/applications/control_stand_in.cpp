// A stand-in for `tovrin-control`, copied under that name into a test's
// program folder. Each run first appends one line to `runs.jsonl` beside it:
// its arguments, its process id, TOVRIN_OWNER_PID, whether standard input is the null
// device, and for every argument naming a file, that file's bytes and mode
// and its folder's mode (the request file as the program saw it). Then it
// does what `script` beside it says, one command a line:
//
//   print TEXT            TEXT on standard output
//   print-file NAME       the bytes of NAME (beside the program) on standard output
//   print-jobs N PAD      {"provider":"greenhouse","jobs":[...]} with N jobs,
//                         each with a description of PAD bytes
//   print-size N          a JSON answer of exactly N bytes
//   stderr TEXT           TEXT on standard error
//   stderr-file NAME      the bytes of NAME on standard error
//   ignore-term           SIGTERM no longer ends the program
//   grandchild MS         leaves a process behind that holds standard output for MS
//   sleep MS              sleeps
//   wait-file NAME        waits until NAME exists beside the program
//   raise N               ends itself with signal N
//   exit N                ends with status N (the end of the script ends with 0)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path own_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string octal_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
  return text;
}

bool stdin_is_null() {
  struct stat in {
  }, null{};
  return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

void record(int argc, char** argv) {
  nlohmann::json run;
  run["argv"] = nlohmann::json::array();
  run["files"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) {
    run["argv"].push_back(argv[i]);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(argv[i], ec))) {
      run["files"].push_back(
          {{"path", argv[i]},
           {"bytes", read_file(argv[i])},
           {"mode", octal_mode(argv[i])},
           {"dirMode", octal_mode(fs::path(argv[i]).parent_path())}}
      );
    }
  }
  const char* owner = std::getenv("TOVRIN_OWNER_PID");
  run["ownerPid"] = owner ? nlohmann::json(owner) : nlohmann::json(nullptr);
  run["stdinNull"] = stdin_is_null();
  run["pid"] = static_cast<long>(::getpid());
  const std::string line = run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = ::open((own_dir() / "runs.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  write_all(fd, line);
  ::close(fd);
}

std::string jobs_answer(long count, long pad) {
  std::string out = R"({"provider":"greenhouse","jobs":[)";
  for (long i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"id":")" + std::to_string(i) + R"(","description":")" + std::string(static_cast<std::size_t>(pad), 'd') +
           "\"}";
  }
  return out + "]}";
}

// {"jobs":[],"pad":"xx..."} of exactly `size` bytes (at least 22).
std::string sized_answer(long size) {
  const std::string head = R"({"jobs":[],"pad":")", tail = "\"}";
  return head + std::string(static_cast<std::size_t>(size) - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  std::ifstream script(own_dir() / "script");
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "print")
      write_all(1, rest);
    else if (command == "print-file")
      write_all(1, read_file(own_dir() / rest));
    else if (command == "print-jobs") {
      long count = 0, pad = 0;
      std::istringstream(rest) >> count >> pad;
      write_all(1, jobs_answer(count, pad));
    } else if (command == "print-size")
      write_all(1, sized_answer(std::stol(rest)));
    else if (command == "stderr")
      write_all(2, rest);
    else if (command == "stderr-file")
      write_all(2, read_file(own_dir() / rest));
    else if (command == "ignore-term")
      ::signal(SIGTERM, SIG_IGN);
    else if (command == "grandchild") {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        ::_exit(0);
      }
    } else if (command == "sleep")
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    else if (command == "wait-file") {
      while (!fs::exists(own_dir() / rest)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (command == "raise")
      ::raise(std::stoi(rest));
    else if (command == "exit")
      return std::stoi(rest);
  }
  return 0;
}
