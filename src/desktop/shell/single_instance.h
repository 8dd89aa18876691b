#pragma once
// One running desktop per user. The first instance holds an exclusive lock
// on a file in the runtime directory for its whole life and listens on a Unix
// socket beside it; a second launch finds the lock taken, tells the first
// through the socket, and ends.
//
// The runtime directory follows XDG_RUNTIME_DIR, which two sessions of one
// user may set apart, so the instance also holds a lock in the data folder it
// works on, with its socket's path written in it: a launch with another
// runtime directory on the same data folder hands over through that path,
// or ends with a message naming the folder. Two desktops never write one
// workspace at once.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace tovrin::desktop {

class SingleInstance {
 public:
  enum class Role { primary, secondary_handed_over };

  // `directory` is the per-user runtime directory and `data_directory` the
  // folder of the workspace (each created 0700 if missing).
  static Result<SingleInstance> acquire(
      const std::filesystem::path& directory, const std::filesystem::path& data_directory, std::string_view app_id
  );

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
  int data_lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::filesystem::path socket_path_;
  std::function<void()> on_second_launch_;
};

}  // namespace tovrin::desktop
