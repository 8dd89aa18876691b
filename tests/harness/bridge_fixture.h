#pragma once
// The real tovrin-bridge on a free loopback port, in a folder of its own with
// a small page beside it, and a plain HTTP/1.1 client that sends exactly the
// bytes a test asks for.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/child.h"

namespace tovrin::testing {

struct HttpAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request on its own connection ("Connection: close"). `headers` are sent
// as given; Host is added as the bridge's own unless the list names one.
HttpAnswer http(
    int port, const std::string& method, const std::string& target, const HeaderList& headers = {},
    const std::string& body = ""
);

// A TCP connection to 127.0.0.1:`port`, or -1.
int connect_loopback(int port);

// False once the peer no longer takes bytes.
bool send_all(int fd, std::string_view bytes);

// Sends raw bytes and reads until the server closes, or nothing more came for
// `idle` after the first bytes, or 5 s pass.
std::string raw_exchange(
    int port, const std::string& bytes, std::chrono::milliseconds idle = std::chrono::milliseconds(5000)
);

// A POST of JSON from a program (no Origin).
HttpAnswer post_json(int port, const std::string& target, const std::string& body);

class Bridge {
 public:
  // Lays out <root>/bin/tovrin-bridge with <root>/bin/ui (the page fixture)
  // and <root>/shots (the screenshot folder), and starts it.
  static std::unique_ptr<Bridge> start(
      const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& extra_args = {}
  );
  ~Bridge();

  int port() const { return port_; }
  Child& child() { return *child_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path shots() const { return root_ / "shots"; }
  std::filesystem::path program() const { return root_ / "bin" / "tovrin-bridge"; }

  long long latest_sequence() const;

 private:
  std::filesystem::path root_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// The freshly built bridge program.
std::filesystem::path built_bridge();

}  // namespace tovrin::testing
