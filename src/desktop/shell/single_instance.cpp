#include "desktop/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/private_files.h"

namespace tovrin::desktop {
namespace {

constexpr std::string_view kHello = "tovrin-second-launch\n";
// In the data folder; holds the running instance's socket path.
constexpr std::string_view kDataLockName = "desktop.lock";
constexpr std::size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path);
constexpr std::string_view kAck = "ok\n";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(address.sun_path)) return fail("single-instance socket path is too long: " + p);
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  return address;
}

// Tells the running instance; it may still be starting, so retry briefly.
// `where` names its socket, or nothing while it has not said yet.
Status hand_over(const std::function<std::optional<std::filesystem::path>()>& where) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const std::optional<std::filesystem::path> socket_path = where();
    if (!socket_path) {
      if (std::chrono::steady_clock::now() > deadline) return fail("the running instance cannot be reached");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto address = TRY(socket_address(*socket_path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const bool sent = ::send(fd, kHello.data(), kHello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kHello.size());
      pollfd p{fd, POLLIN, 0};
      char ack[8];
      const bool acked = sent && ::poll(&p, 1, 3000) == 1 && ::recv(fd, ack, sizeof ack, 0) > 0;
      ::close(fd);
      if (acked) return {};
      return fail("the running instance did not answer");
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) return fail("the running instance cannot be reached");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status hand_over(const std::filesystem::path& socket_path) {
  return hand_over([&]() -> std::optional<std::filesystem::path> { return socket_path; });
}

// The socket path the holder of a data folder's lock wrote in it; nothing
// while it is still empty.
std::optional<std::filesystem::path> written_socket_path(int fd) {
  char buffer[kMaxSocketPathBytes + 1];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0 || static_cast<std::size_t>(n) > kMaxSocketPathBytes) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  if (!text.ends_with('\n')) return std::nullopt;
  return std::filesystem::path(std::string(text.substr(0, text.size() - 1)));
}

Status write_socket_path(int fd, const std::filesystem::path& socket_path) {
  const std::string text = socket_path.string() + "\n";
  if (::ftruncate(fd, 0) != 0) return fail(errno_text("single-instance data lock"));
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return fail(errno_text("single-instance data lock"));
  return {};
}

}  // namespace

Result<SingleInstance> SingleInstance::acquire(
    const std::filesystem::path& directory, const std::filesystem::path& data_directory, std::string_view app_id
) {
  if (auto error = create_private_directories_code(directory)) return fail("runtime directory: " + error.message());
  // A folder left by an older version may be open to others.
  ::chmod(directory.c_str(), 0700);
  SingleInstance instance;
  const std::filesystem::path lock_path = directory / (std::string(app_id) + ".lock");
  instance.socket_path_ = directory / (std::string(app_id) + ".sock");
  instance.lock_fd_ = open_private_file(lock_path, O_RDWR);
  if (instance.lock_fd_ < 0) return fail(errno_text("single-instance lock"));
  if (::flock(instance.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text("single-instance lock"));
    TRY(hand_over(instance.socket_path_));
    instance.role_ = Role::secondary_handed_over;
    return instance;
  }
  // We hold the lock, so any socket file left is stale.
  ::unlink(instance.socket_path_.c_str());
  auto address = TRY(socket_address(instance.socket_path_));
  instance.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (instance.listen_fd_ < 0) return fail(errno_text("socket"));
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(instance.listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(instance.listen_fd_, 8) != 0) return fail(errno_text("single-instance socket"));

  if (auto error = create_private_directories_code(data_directory))
    return fail("data folder " + data_directory.string() + ": " + error.message());
  const std::filesystem::path data_lock_path = data_directory / kDataLockName;
  instance.data_lock_fd_ = open_private_file(data_lock_path, O_RDWR);
  if (instance.data_lock_fd_ < 0) {
    // A folder nobody may write holds a workspace no desktop can change:
    // it is opened read-only, and two of them on it do no harm.
    if (errno == EROFS || errno == EACCES) return instance;
    return fail(errno_text("single-instance data lock"));
  }
  if (::flock(instance.data_lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text("single-instance data lock"));
    // Another desktop runs on this folder with a runtime directory of its
    // own: it is the one to come forward.
    const int fd = instance.data_lock_fd_;
    if (Status handed = hand_over([fd] { return written_socket_path(fd); }); !handed) {
      return fail(
          "another Tovrin desktop is already running on the data folder " + data_directory.string() +
          " and cannot be reached (" + handed.error() + "); close it and start again"
      );
    }
    instance.role_ = Role::secondary_handed_over;
    return instance;
  }
  TRY(write_socket_path(instance.data_lock_fd_, instance.socket_path_));
  return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      data_lock_fd_(std::exchange(other.data_lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      watch_(std::exchange(other.watch_, 0)),
      socket_path_(std::move(other.socket_path_)),
      on_second_launch_(std::move(other.on_second_launch_)) {}

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (data_lock_fd_ >= 0) ::close(data_lock_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::listen(std::function<void()> on_second_launch) {
  if (listen_fd_ < 0) return;
  on_second_launch_ = std::move(on_second_launch);
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), this);
}

int SingleInstance::on_readable(int fd, unsigned, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  while (true) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    // Only the same user can connect (the directory is 0700, the socket
    // 0600); the message carries nothing we act on beyond "come forward".
    pollfd p{client, POLLIN, 0};
    char buffer[64];
    if (::poll(&p, 1, 1000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
      ::send(client, kAck.data(), kAck.size(), MSG_NOSIGNAL);
      if (instance->on_second_launch_) instance->on_second_launch_();
    }
    ::close(client);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace tovrin::desktop
