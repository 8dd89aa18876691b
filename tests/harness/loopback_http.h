// A cpp-httplib server set up for what its clients here do: a page or a test
// that sends a score of requests at once and waits for every answer.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <string>

namespace tovrin::testing {

// Debian's compiled cpp-httplib listens with a backlog of five, which no
// header setting reaches. A burst of twenty connections overflows it, and each
// connection the kernel drops is retried by its client only after one second,
// then three: a page booting against such a server waits seconds for answers
// that take milliseconds. Listening again on the bound socket widens the
// queue; the socket is found by its port among this process's descriptors.
inline void widen_backlog(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int bound = -1;
    if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    if (bound == port) ::listen(fd, SOMAXCONN);
  }
}

// Binds `host`:`port` with the queue widened; port 0 takes a free port at
// the bind itself, which no other program can take between a probe and the
// bind. The bound port, or -1 when the port is taken.
inline int bind_for_bursts(httplib::Server& server, const std::string& host, int port) {
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound > 0) widen_backlog(bound);
  return bound > 0 ? bound : -1;
}

// Before binding. Each kept-alive connection holds one of the pool's threads
// while it waits for its next request, so a pool of the library's eight left
// a burst's later connections queued behind idle ones for up to the
// keep-alive limit; and without TCP_NODELAY an answer written in two parts
// waits on the client's delayed acknowledgement, some 40 ms a request. The
// library also lets any later server of the same user listen on the same port
// (SO_REUSEPORT) and spreads connections over both: a test's requests could
// reach another test's server. Here a port in use is refused.
inline void prepare_for_bursts(httplib::Server& server, std::size_t threads = 64) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

}  // namespace tovrin::testing
