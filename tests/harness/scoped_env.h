#pragma once
// Environment variables set for one test and put back afterwards (each test
// case runs in a process of its own, but a case must not leak into the next
// when run together by hand).

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tovrin::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  // Sets `name` to `value`, or unsets it when none.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A search path and home folder of the test's own, both created: `root`/bin
// and `root`/home. Local clients are then found only where the test put them.
inline void use_private_path_and_home(ScopedEnv& env, const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "home");
  env.set("PATH", (root / "bin").string());
  env.set("HOME", (root / "home").string());
}

}  // namespace tovrin::testing
