#pragma once
// A web site for browser tests: cpp-httplib on one loopback address (HTTP, or
// HTTPS with a certificate made at test time), fixed pages plus handlers,
// and a log of the requests it got.

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/test_tls.h"

namespace tovrin::testing {

// The hash of a certificate's public key that Chromium's
// --ignore-certificate-errors-spki-list takes (base64 of the SHA-256 of the
// DER SubjectPublicKeyInfo).
std::string spki_sha256_base64(const std::filesystem::path& cert_file);

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string content_type;
};

class FixtureSite {
 public:
  // Listens on `host` (127.0.0.1, 127.0.0.2, ...) at `port`, 0 for a free
  // one; with `tls`, HTTPS with its server certificate.
  explicit FixtureSite(std::string host = "127.0.0.1", const TestCertificates* tls = nullptr, int port = 0);
  ~FixtureSite();
  FixtureSite(const FixtureSite&) = delete;

  // A fixed HTML page at `path`.
  void page(const std::string& path, std::string html, std::string content_type = "text/html; charset=utf-8");
  // Any handler; `method` "GET" or "POST".
  void handle(const std::string& method, const std::string& path, httplib::Server::Handler handler);

  // "http://host:port" + path.
  std::string url(const std::string& path = "/") const;
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  std::vector<LoggedRequest> requests() const;
  // Waits (up to 60 s) until a request for `path` has arrived.
  bool wait_for_request(const std::string& path) const;

 private:
  std::string host_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<LoggedRequest> log_;
};

}  // namespace tovrin::testing
