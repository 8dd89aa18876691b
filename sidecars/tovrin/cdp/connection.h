#pragma once
// One WebSocket to a browser's DevTools endpoint. Commands carry an id and a
// deadline; one reader thread hands each reply to the caller waiting on its
// id and each event to the listener of its session ("" is the browser's own
// session). Sessions are flattened: every page and frame target speaks over
// this one socket with its sessionId.
//
// Only loopback endpoints are reached: the endpoint text goes through
// normalize_cdp_endpoint before any packet, and of the browser's advertised
// webSocketDebuggerUrl only the path is used, on that checked address.
//
// Payloads are never logged: pages carry profiles and security codes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::cdp {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

inline constexpr Millis kConnectLimit{10'000};
// A message larger than this closes the connection: nothing we ask for comes
// near it (a full-page PNG of a large viewport is a few MiB).
inline constexpr std::size_t kMessageCap = 64u << 20;

class Connection {
 public:
  // Runs on the reader thread: must not wait for a reply of this connection.
  using Listener = std::function<void(std::string_view method, const json::Value& params)>;
  using Callback = std::function<void(Result<json::Value>)>;

  // Reads "/json/version" of the endpoint and opens its browser WebSocket,
  // all within `limit`.
  static Result<std::shared_ptr<Connection>> open(std::string_view endpoint_text, Millis limit = kConnectLimit);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply until `limit` has passed. The
  // reply's "result" object, or the protocol's error message.
  Result<json::Value> call(
      std::string_view method, json::Value params = json::Value::object(), std::string_view session = {},
      Millis limit = Millis{30'000}
  );

  // Sends a command without waiting; `done` (when given) runs on the reader
  // thread with the reply, or with a failure when the socket closes first.
  void post(std::string_view method, json::Value params, std::string_view session, Callback done = nullptr);

  // Events of one session go to its one listener (a later one replaces it).
  void listen(const std::string& session, Listener listener);
  void forget(const std::string& session);

  // Closes the socket; pending and later calls fail at once. The browser
  // keeps running.
  void close();
  bool is_open() const;

  // The checked "host:port" of the endpoint.
  const std::string& endpoint() const;

  struct State;

 private:
  explicit Connection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Chromium may send half of a surrogate pair of page text as "\ud800",
// which a strict JSON reader refuses; such an escape is read as U+FFFD so
// that the reply is not lost.
std::string replace_lone_surrogates(std::string_view text);

}  // namespace tovrin::cdp
