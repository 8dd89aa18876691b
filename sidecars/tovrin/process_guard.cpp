#include "sidecars/tovrin/process_guard.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace tovrin::sidecar {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool process_exists(pid_t pid) {
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

Result<std::optional<pid_t>> parse_owner_pid(const char* value) {
  if (value == nullptr || *value == '\0') return std::optional<pid_t>();
  std::string_view text(value);
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-' && text.size() > 1 && text[1] != '+') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return fail("TOVRIN_OWNER_PID must be an integer");
  // Any integer that is no user process id (1 is init, larger than a pid can
  // be, or not positive) is refused the same way.
  long long pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (negative || ec != std::errc() || end != text.data() + text.size() || pid <= 1 ||
      pid > std::numeric_limits<pid_t>::max())
    return fail("TOVRIN_OWNER_PID must identify a user process");
  return std::optional<pid_t>(static_cast<pid_t>(pid));
}

Status start_parent_guard(std::chrono::milliseconds interval) {
  const pid_t launcher = ::getppid();
  const std::optional<pid_t> owner = TRY(parse_owner_pid(std::getenv(kOwnerPidVariable)));

  std::thread guard([launcher, owner, interval] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      if (::getppid() != launcher || (owner && !process_exists(*owner))) ::_exit(0);
    }
  });
  // Thread names are limited to 15 bytes on Linux.
  ::pthread_setname_np(guard.native_handle(), "tovrin-parent-g");
  guard.detach();
  return {};
}

}  // namespace tovrin::sidecar
