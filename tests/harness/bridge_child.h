#pragma once
// A real child program for the bridge tests: started with posix_spawn, its
// output in files, always waited for with a bound.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct ChildExit {
  bool exited = false;  // else ended by a signal
  int status = 0;       // exit status or signal number
};

class Child {
 public:
  // Starts `program` with `args`; the environment is this process's with
  // `env` laid over it (an empty value removes the variable).
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, const std::filesystem::path& output_dir);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The exit, or nothing when the child still runs after `bound`.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds bound);
  // SIGKILL and wait.
  void kill_now();
  void signal(int number);

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A loopback port nobody listens on at the moment of asking.
int free_loopback_port();

std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& content);

}  // namespace tovrin::test
