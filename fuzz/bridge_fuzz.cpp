// The bridge whole, in process: the input's bytes go to a real bridge server
// on 127.0.0.1 over one connection (then the sending side is shut), and
// everything it answers is read back. "@host@" in the input stands for the
// server's own address and port, so requests can get past the Host check.
// Whatever the bytes: the answers are a sequence of well-formed HTTP/1.1
// responses (status line, token-named header lines without line breaks in
// their values, a Content-Length the body matches, a HEAD answer without
// body), the connection ends, and when no answer is a success nothing was
// stored. Memory per request is held by libFuzzer's malloc limit
// (fuzz/bridge.options).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fuzz/fuzz_check.h"
#include "sidecars/tovrin/bridge/app.h"
#include "sidecars/tovrin/bridge/server.h"
#include "sidecars/tovrin/state.h"

using tovrin::fuzz::check;
namespace bridge = tovrin::sidecar::bridge;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path dir;
  tovrin::sidecar::EventStore store;
  std::unique_ptr<bridge::App> app;
  std::unique_ptr<bridge::Server> server;
  int port = 0;

  Fixture() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("tovrin-fuzz-bridge-" + std::to_string(::getpid()));
    fs::create_directories(dir / "screenshots");
    fs::create_directories(dir / "ui" / "assets");
    std::ofstream(dir / "ui" / "index.html") << "<!doctype html><title>Tovrin</title>";
    std::ofstream(dir / "ui" / "sw.js") << "self.addEventListener('fetch', () => {});";
    std::ofstream(dir / "ui" / "assets" / "app.js") << "console.log(1);";
    std::ofstream(dir / "screenshots" / "shot.png") << "\x89PNG\r\n";
    // A port of its own: the Host check needs it before the server binds.
    for (int attempt = 0; attempt < 200 && !server; ++attempt) {
      const int candidate = 20000 + static_cast<int>((::getpid() * 7 + attempt * 131) % 40000);
      bridge::AppConfig config;
      config.host = "127.0.0.1";
      config.port = candidate;
      config.screenshot_dir = dir / "screenshots";
      config.ui_dir = dir / "ui";
      auto made = std::make_unique<bridge::App>(store, config);
      auto listening = std::make_unique<bridge::Server>(*made);
      if (!listening->bind("127.0.0.1", candidate)) continue;
      app = std::move(made);
      server = std::move(listening);
      port = candidate;
    }
    check(server != nullptr, "the fuzz bridge listens");
    std::thread([this] { server->run(); }).detach();
  }
};

Fixture& fixture() {
  static Fixture* const made = [] {
    auto* f = new Fixture;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fixture().dir, ignored);
    });
    return f;
  }();
  return *made;
}

// A connection to the bridge. Every exchange leaves this side's end in
// TIME_WAIT for a minute, and thousands of inputs a second use up the
// local ports faster than the kernel frees them: a connect refused for want
// of a port (or cut short by libFuzzer's alarm) is tried again, up to a
// limit far above what a free port takes.
int connect_to(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0;; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "a socket opens");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    check((error == EINTR || error == EADDRNOTAVAIL || error == EAGAIN) && attempt < 6000, "the bridge accepts");
    if (error != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string converse(int port, const std::string& request) {
  const int fd = connect_to(port);
  std::size_t sent = 0;
  std::string answer;
  char buffer[16384];
  // Send and read together, so a large request cannot stall on an answer
  // nobody reads.
  bool shut = false;
  for (;;) {
    if (!shut && sent == request.size()) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, 60'000);
    // libFuzzer's alarm for its time limit reaches whichever thread it finds,
    // now and then this one in the middle of a call.
    if (ready < 0 && errno == EINTR) continue;
    check(ready > 0, "the bridge answers or closes within a minute");
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::shutdown(fd, SHUT_WR);
        shut = true;
        sent = request.size();
        continue;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return answer;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads every response; answers the statuses.
std::vector<int> responses(std::string_view stream, bool head_possible) {
  std::vector<int> statuses;
  while (!stream.empty()) {
    const std::size_t line_end = stream.find("\r\n");
    check(line_end != std::string_view::npos, "a status line ends with CRLF");
    const std::string_view line = stream.substr(0, line_end);
    check(line.size() >= 13 && line.starts_with("HTTP/1.1 ") && line[12] == ' ', "a status line is HTTP/1.1");
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      check(line[i] >= '0' && line[i] <= '9', "a status is three digits");
      status = status * 10 + (line[i] - '0');
    }
    check(status >= 100 && status <= 599, "a status is 100 to 599");
    stream.remove_prefix(line_end + 2);
    long length = -1;
    for (;;) {
      const std::size_t end = stream.find("\r\n");
      check(end != std::string_view::npos, "header lines end with CRLF");
      const std::string_view header = stream.substr(0, end);
      stream.remove_prefix(end + 2);
      if (header.empty()) break;
      const std::size_t colon = header.find(": ");
      check(colon != std::string_view::npos && colon > 0, "a header line is name: value");
      for (char c : header.substr(0, colon)) check(is_token_char(c), "a header name is a token");
      for (char c : header.substr(colon + 2)) check(c != '\r' && c != '\n' && c != '\0', "a header value is one line");
      std::string name(header.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") {
        check(length < 0, "one Content-Length");
        length = std::strtol(std::string(header.substr(colon + 2)).c_str(), nullptr, 10);
      }
    }
    if (status == 100) continue;
    check(length >= 0, "every final answer has a Content-Length");
    const bool bodiless_head = head_possible && (stream.empty() || stream.starts_with("HTTP/1.1 ")) &&
                               static_cast<std::size_t>(length) != stream.size();
    if (!bodiless_head) {
      check(stream.size() >= static_cast<std::size_t>(length), "the body is as long as its Content-Length");
      stream.remove_prefix(static_cast<std::size_t>(length));
    }
    statuses.push_back(status);
  }
  return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  std::string request(tovrin::fuzz::as_text(data, size));
  const std::string self = "127.0.0.1:" + std::to_string(f.port);
  for (std::size_t at = request.find("@host@"); at != std::string::npos; at = request.find("@host@", at + self.size()))
    request.replace(at, 6, self);

  const std::int64_t before = f.store.latest_sequence();
  const std::string answer = converse(f.port, request);
  const auto statuses = responses(answer, request.find("HEAD") != std::string::npos);
  const bool any_success = std::ranges::any_of(statuses, [](int s) { return s >= 200 && s < 300; });
  if (!any_success) check(f.store.latest_sequence() == before, "a refused request stores nothing");
  return 0;
}
