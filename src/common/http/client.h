#pragma once
// The one HTTP client of the tree, on libcurl. Requests block: call them from
// a worker thread, never the window's thread.
//
// Every request has one deadline, from its start (resolving, connecting, TLS,
// sending, redirects) to the last byte of its answer: a limit of 20 s means
// the caller has its answer or a failure after 20 s, however the server
// spreads its bytes. A failure says whether the time ran out before the
// answer's headers or inside its body, because callers word them differently
// ("service is unavailable" versus "answer is invalid").
//
// Safety rules every caller gets without asking:
// - Redirects are not followed unless the request asks for a number of them,
//   and then only to HTTPS; a request carrying a bearer token follows none,
//   so the token never reaches a host other than the one the caller checked.
// - The token is kept apart from the other headers; it is in no message, no
//   log line, and libcurl's verbose output is never on.
// - Header names and values holding a character a header may not carry
//   (CR and LF above all, which would add headers) refuse the request before
//   anything is resolved or sent.
// - TLS peers are verified; only http and https are spoken.
// - Loopback hosts are never reached through a proxy.
// - Answer bodies are capped and, unless the request says otherwise, must be
//   UTF-8.
//
// libcurl is given the serialisation of a URL our own parser produced, so the
// host a caller checked is the host libcurl connects to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/url.h"

namespace tovrin::http {

inline constexpr std::size_t kDefaultBodyCap = 2 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

// A body too large to hold in memory (a file being downloaded) goes to the
// caller as it arrives instead of into Response::body. Every callback runs
// on the sending thread; one that answers false ends the transfer at once,
// which fails with FailureKind::reading and the message "stopped".
struct BodyStream {
  // The final answer's status and headers (names in lower case), before any
  // of its body.
  std::function<bool(int status, const std::vector<Header>& headers)> begin;
  std::function<bool(std::string_view bytes)> write;
  // Asked whenever bytes move and, while none do, about once a second, so a
  // stalled transfer can still be ended promptly.
  std::function<bool()> keep_going;
  // No body byte for this long ends the transfer ("no data for {n} s"); 0
  // leaves only the whole exchange's limit.
  std::chrono::seconds stall_limit{0};
  // Asks for the body from this byte on ("Range: bytes={n}-"), on every hop
  // of the redirects; the answer's status says whether it was honoured.
  std::optional<std::uint64_t> from_byte;
};

struct TimeLimits {
  // From the start of the request to the last byte of its answer.
  std::chrono::milliseconds whole_exchange{30'000};

  static TimeLimits whole(std::chrono::milliseconds limit) { return {limit}; }
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH or DELETE
  Url url;
  // Sent in this order. "Authorization" is refused here: use bearer_token.
  std::vector<Header> headers;
  // Sent as "Authorization: Bearer {token}".
  std::optional<std::string> bearer_token;
  std::optional<std::string> body;
  TimeLimits limits;
  std::size_t max_body_bytes = kDefaultBodyCap;
  // The answer body must be UTF-8 (every body this tree reads is text).
  bool body_is_text = true;
  // False when only the status and headers matter: the answer ends with its
  // headers and its body is neither read nor kept (Response::body is empty).
  bool keep_body = true;
  // Redirects to follow, HTTPS targets only; 0 follows none and hands the
  // 3xx answer to the caller. Must stay 0 with a bearer token.
  unsigned max_redirects = 0;
  // Streams the body to the caller (max_body_bytes and body_is_text then do
  // not apply); null keeps it in Response::body.
  const BodyStream* stream = nullptr;
};

struct Response {
  int status = 0;
  // The final answer's headers in arrival order, names in lower case.
  std::vector<Header> headers;
  std::string body;

  // The first header of that name (any case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class FailureKind {
  refused,    // the request cannot be sent as it is; nothing was sent
  transport,  // resolving, connecting, TLS, sending, or no answer in time
  reading,    // the answer body: time ran out inside it, its cap, not UTF-8, cut off
};

struct Failure {
  FailureKind kind = FailureKind::transport;
  std::string message;  // never holds the bearer token
  // The answer body was longer than the request's max_body_bytes (callers
  // with a size rule of their own word it themselves).
  bool over_cap = false;
  // A redirect was refused: too many of them, or one to a scheme other than
  // HTTPS. Asking again meets the same answer.
  bool redirect_refused = false;
};

template <typename T>
using HttpResult = Result<T, Failure>;

struct ClientOptions {
  // Trust only the authorities in this PEM file instead of the system's
  // (tests run HTTPS fakes under a private authority).
  std::optional<std::filesystem::path> ca_file;
};

// Copies share one connection cache, so requests to the same host reuse
// connections; every request gets a handle of its own. Thread-safe.
class Client {
 public:
  // Fails with libcurl's text when it cannot be set up.
  static Result<Client> create(ClientOptions options = {});

  HttpResult<Response> send(const Request& request) const;

 private:
  struct Shared;
  explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// True for 127.0.0.0/8, "localhost" and [::1]: the hosts a clear-text
// request may carry a secret to.
bool is_loopback(const Url& url);

// "{message}" of a failure with a caller's prefix, as a Result failure.
std::unexpected<std::string> fail_with(std::string_view prefix, const Failure& failure);

}  // namespace tovrin::http
