#pragma once
// One running desktop per user. The first instance holds an exclusive lock
// on a file in the runtime directory for its whole life and listens on a Unix
// socket beside it; a second launch finds the lock taken, tells the first
// through the socket, and ends.

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace tovrin::desktop {

class SingleInstance {
 public:
  enum class Role { primary, secondary_handed_over };

  // `directory` is the per-user runtime directory (created 0700 if missing).
  static Result<SingleInstance> acquire(const std::filesystem::path& directory, std::string_view app_id);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }

  // Primary only: calls `on_second_launch` on the GTK main loop each time
  // another launch hands over.
  void listen(std::function<void()> on_second_launch);

 private:
  SingleInstance() = default;
  static int on_readable(int fd, unsigned condition, void* self);

  Role role_ = Role::primary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::filesystem::path socket_path_;
  std::function<void()> on_second_launch_;
};

}  // namespace tovrin::desktop
