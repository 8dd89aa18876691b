#include "common/cdp_endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "common/proc.h"
#include "common/text.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnectLimitMs = 2'000;
constexpr int kReceiveLimitMs = 2'000;
constexpr std::size_t kReceiveChunk = 16'384;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

Address from_v4(const in_addr& ip, std::uint16_t port) {
  Address a;
  auto* sin = reinterpret_cast<sockaddr_in*>(&a.storage);
  sin->sin_family = AF_INET;
  sin->sin_addr = ip;
  sin->sin_port = htons(port);
  a.length = sizeof(sockaddr_in);
  return a;
}

Address from_v6(const in6_addr& ip, std::uint16_t port) {
  Address a;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_addr = ip;
  sin6->sin6_port = htons(port);
  a.length = sizeof(sockaddr_in6);
  return a;
}

// "host:port" to socket addresses: an address literal ("127.0.0.1:{port}",
// "[::1]:{port}") as it is, anything else through the system resolver.
Result<std::vector<Address>> resolve(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("data provided contains a nul byte");
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close != std::string_view::npos) {
      std::string host(text.substr(1, close - 1));
      in6_addr ip6{};
      auto port = parse_port(text.substr(close + 2));
      if (port && inet_pton(AF_INET6, host.c_str(), &ip6) == 1) return std::vector<Address>{from_v6(ip6, *port)};
    }
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return fail("invalid port value");
  in_addr ip4{};
  if (inet_pton(AF_INET, host.c_str(), &ip4) == 1) return std::vector<Address>{from_v4(ip4, *port)};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? proc::error_text(errno) : gai_strerror(rc));
  std::vector<Address> out;
  for (auto* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET)
      out.push_back(from_v4(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, *port));
    else if (ai->ai_family == AF_INET6)
      out.push_back(from_v6(reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, *port));
  }
  freeaddrinfo(list);
  return out;
}

// IPv4 127.0.0.0/8, or exactly ::1 (an IPv4-mapped 127.0.0.1 is not loopback
// here: the browser listens on 127.0.0.1 alone).
bool is_loopback(const Address& a) {
  if (a.family() == AF_INET) {
    auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr);
    return (ip >> 24) == 127;
  }
  if (a.family() == AF_INET6) {
    const auto& ip6 = reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&ip6);
  }
  return false;
}

std::optional<Address> first_loopback(const std::vector<Address>& addresses) {
  auto it = std::find_if(addresses.begin(), addresses.end(), is_loopback);
  if (it == addresses.end()) return std::nullopt;
  return *it;
}

std::string endpoint_text(const Address& a) {
  char host[INET6_ADDRSTRLEN] = {};
  if (a.family() == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.storage);
    inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(sin->sin_port));
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  inet_ntop(AF_INET6, &sin6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(sin6->sin6_port));
}

int remaining_ms(Clock::time_point deadline, int limit) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, limit));
}

// Waits for `events`; false on time-out. Errors come back as errno.
Result<bool> wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return fail(proc::error_text(errno));
  }
}

// The announced body length, once the header block is complete and names one.
std::optional<std::size_t> content_length(std::string_view head) {
  std::size_t pos = 0;
  while (pos <= head.size()) {
    auto end = head.find('\n', pos);
    std::string_view line = head.substr(pos, end == std::string_view::npos ? head.npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon != std::string_view::npos && text::ascii_iequals(line.substr(0, colon), "content-length")) {
      std::string_view value = text::trim(line.substr(colon + 1));
      if (!value.empty() && value.front() == '+') value.remove_prefix(1);
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (!value.empty() && ec == std::errc() && p == value.data() + value.size()) return n;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

Result<std::string> receive_response(int fd, Clock::time_point deadline) {
  std::string buffer;
  char chunk[kReceiveChunk];
  for (;;) {
    auto readable = TRY(wait_for(fd, POLLIN, remaining_ms(deadline, kReceiveLimitMs)));
    if (!readable) {
      // A time-out after some bytes ends the response with what arrived.
      if (!buffer.empty()) return buffer;
      return fail(proc::error_text(EAGAIN));
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return buffer;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(proc::error_text(errno));
    }
    if (buffer.size() + static_cast<std::size_t>(n) > kCdpResponseCap)
      return fail("browser debugging response exceeded the 2 MiB safety limit");
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (cdp_response_complete(buffer)) return buffer;
  }
}

}  // namespace

bool cdp_response_complete(std::string_view received) {
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const auto length = content_length(received.substr(0, head_end));
  return length && received.size() - (head_end + 4) >= *length;
}

Result<std::string> normalize_cdp_endpoint(std::string_view input) {
  std::string_view text = text::trim(input);
  if (text.empty()) return std::string(kDefaultCdpEndpoint);
  if (text.starts_with("http://")) text.remove_prefix(7);
  if (text.starts_with("https://")) text.remove_prefix(8);
  text = text.substr(0, text.find('/'));
  auto addresses = resolve(text);
  if (!addresses) return fail("browser endpoint must be a loopback host and port");
  auto loopback = first_loopback(*addresses);
  if (!loopback) return fail("browser connector is restricted to a loopback endpoint");
  return endpoint_text(*loopback);
}

Result<std::string> cdp_loopback_get(std::string_view endpoint, std::string_view path) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCdpRequestDeadlineMs);
  auto addresses = TRY(resolve(endpoint));
  auto address = first_loopback(addresses);
  if (!address) return fail("endpoint did not resolve to loopback");

  proc::UniqueFd socket_fd(::socket(address->family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd) return fail("browser session unavailable: " + proc::error_text(errno));
  const int fd = socket_fd.get();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail("browser session unavailable: " + proc::error_text(errno));
    const bool connected = TRY(
        with_context(wait_for(fd, POLLOUT, remaining_ms(deadline, kConnectLimitMs)), "browser session unavailable: ")
    );
    if (!connected) return fail("browser session unavailable: connection timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return fail("browser session unavailable: " + proc::error_text(error));
  }

  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(endpoint) +
                        "\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
  std::string_view rest = request;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      if (!TRY(wait_for(fd, POLLOUT, remaining_ms(deadline, kReceiveLimitMs)))) return fail(proc::error_text(EAGAIN));
    } else if (n < 0 && errno != EINTR) {
      return fail(proc::error_text(errno));
    }
  }

  std::string response = TRY(receive_response(fd, deadline));
  if (!text::is_valid_utf8(response)) return fail("browser debugging response was not valid UTF-8");
  std::string_view view(response);
  if (view.size() <= 11 || !(view.starts_with("HTTP/1.1") || view.starts_with("HTTP/1.0")) ||
      view.substr(8, 4) != " 200")
    return fail("browser debugging endpoint did not return HTTP 200");
  auto head_end = view.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("browser debugging response was malformed");
  return std::string(view.substr(head_end + 4));
}

}  // namespace tovrin
