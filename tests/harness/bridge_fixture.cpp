#include "harness/bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace tovrin::testing {
namespace fs = std::filesystem;

std::string HttpAnswer::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds idle) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, bytes);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto last_data = std::chrono::steady_clock::now();
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      if (!answer.empty() && std::chrono::steady_clock::now() - last_data > idle) break;
      continue;
    }
    last_data = std::chrono::steady_clock::now();
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

HttpAnswer http(
    int port, const std::string& method, const std::string& target, const HeaderList& headers, const std::string& body
) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (name == "Host") has_host = true;
    request += name + ": " + value + "\r\n";
  }
  if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;

  const std::string raw = raw_exchange(port, request);
  HttpAnswer answer;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  const std::string head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  answer.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace(name, value);
  }
  return answer;
}

HttpAnswer post_json(int port, const std::string& target, const std::string& body) {
  return http(port, "POST", target, {{"Content-Type", "application/json"}}, body);
}

fs::path built_bridge() { return fs::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-bridge"; }

std::unique_ptr<Bridge> Bridge::start(
    const std::map<std::string, std::string>& env, const std::vector<std::string>& extra_args
) {
  auto bridge = std::unique_ptr<Bridge>(new Bridge());
  bridge->root_ = make_temp_dir("tovrin-bridge-test");
  const fs::path bin = bridge->root_ / "bin";
  const fs::path ui = bin / "ui";
  fs::create_directories(ui / "nested");
  fs::create_directories(bridge->shots() / "folder");
  fs::copy_file(built_bridge(), bridge->program());
  fs::permissions(bridge->program(), fs::perms::owner_all);

  write_text(ui / "index.html", "<!doctype html><title>fixture</title>");
  write_text(ui / "sw.js", "// service worker fixture");
  write_text(ui / "app.js", "console.log('fixture');");
  write_text(ui / "styles.css", "body{}");
  write_text(ui / "manifest.webmanifest", "{\"name\":\"fixture\"}");
  write_text(ui / "nested" / "deep.txt", "deep");
  write_text(bridge->root_ / "secret.txt", "secret");
  fs::create_symlink(bridge->root_ / "secret.txt", ui / "outside.txt");
  fs::create_symlink(ui / "app.js", ui / "inside.js");

  write_text(bridge->shots() / "shot.png", "PNG-BYTES");
  write_text(bridge->root_ / "secret.png", "SECRET");
  fs::create_symlink(bridge->root_ / "secret.png", bridge->shots() / "outside.png");
  write_text(bridge->shots() / "folder" / "inner.png", "INNER");

  // A port can be taken between asking and binding; try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bridge->port_ = free_loopback_port();
    std::vector<std::string> args{
        "--host", "127.0.0.1", "--port", std::to_string(bridge->port_), "--screenshots", bridge->shots().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::map<std::string, std::string> child_env{{"TOVRIN_OWNER_PID", ""}};
    for (const auto& [k, v] : env) child_env[k] = v;
    bridge->child_ = std::make_unique<Child>(bridge->program(), args, child_env, bridge->root_);
    // A sanitised bridge on a loaded two-core machine can take many seconds
    // to answer its first request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (bridge->child_->wait_for(std::chrono::milliseconds(0))) break;
      if (http(bridge->port_, "GET", "/api/v1/health").status == 200) return bridge;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bridge->child_->kill_now();
  }
  throw std::runtime_error("the bridge did not start: " + bridge->child_->err());
}

Bridge::~Bridge() {
  if (child_) child_->kill_now();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

long long Bridge::latest_sequence() const {
  const HttpAnswer answer = http(port_, "GET", "/api/v1/health");
  return nlohmann::json::parse(answer.body).at("latest_sequence").get<long long>();
}

}  // namespace tovrin::testing
