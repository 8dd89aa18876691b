#pragma once
// The bridge's HTTP/1.1 server: a few threads, each with its own event loop
// and its own share of the connections; every connection is asynchronous, so
// a slow or hostile client costs a socket and a small buffer, never a thread.
// A request's headers must arrive whole within a deadline and within size and
// count bounds; a body is counted against its cap as it arrives.

#include <memory>
#include <string>

#include "common/result.h"
#include "sidecars/tovrin/bridge/app.h"

namespace tovrin::sidecar::bridge {

// Requests served on one connection before it is closed. The page polls every
// 180 ms over one kept-alive connection; a new TCP connection every few polls
// costs more than the poll itself. An idle connection still ends after the
// idle timeout.
inline constexpr int kKeepAliveMax = 1000;

class Server {
 public:
  // `app` must outlive the server.
  explicit Server(const App& app);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds without SO_REUSEPORT, so a second bridge on the same port fails here
  // instead of sharing it. The failure names the address and the cause.
  Status bind(const std::string& host, int port);

  // Serves until stop(). Every handled request's access line is on the
  // process's output when this returns, and each is there before its answer
  // is sent.
  void run();

  // May be called from any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::sidecar::bridge
