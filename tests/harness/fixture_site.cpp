#include "harness/fixture_site.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include "harness/loopback_http.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tovrin::testing {

namespace {

std::string base64(const unsigned char* data, int size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string spki_sha256_base64(const std::filesystem::path& cert_file) {
  FILE* file = std::fopen(cert_file.c_str(), "r");
  if (!file) throw std::runtime_error("cannot read " + cert_file.string());
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) throw std::runtime_error("no certificate in " + cert_file.string());
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  X509_free(cert);
  if (length <= 0) throw std::runtime_error("no public key in " + cert_file.string());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  return base64(digest, SHA256_DIGEST_LENGTH);
}

FixtureSite::FixtureSite(std::string host, const TestCertificates* tls, int port)
    : host_(std::move(host)), tls_(tls != nullptr) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // SO_REUSEADDR only: the default SO_REUSEPORT would let two sites share a port.
  server_->set_socket_options([](socket_t fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  // One request per connection: a browser's idle keep-alive connection
  // would otherwise hold stop() for the keep-alive time.
  server_->set_keep_alive_max_count(1);
  prepare_for_bursts(*server_);
  // Chromium opens spare connections it may never use; each would hold
  // stop() for the whole read time-out.
  server_->set_read_timeout(1, 0);
  server_->set_keep_alive_timeout(1);
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type")});
    }
    arrived_.notify_all();
  });
  port_ = bind_for_bursts(*server_, host_, port);
  if (port_ <= 0) throw std::runtime_error("fixture site cannot listen on " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FixtureSite::~FixtureSite() {
  server_->stop();
  thread_.join();
}

void FixtureSite::page(const std::string& path, std::string html, std::string content_type) {
  server_->Get(
      path, [html = std::move(html), content_type = std::move(content_type)](
                const httplib::Request&, httplib::Response& response
            ) { response.set_content(html, content_type.c_str()); }
  );
}

void FixtureSite::handle(const std::string& method, const std::string& path, httplib::Server::Handler handler) {
  if (method == "POST")
    server_->Post(path, std::move(handler));
  else
    server_->Get(path, std::move(handler));
}

std::string FixtureSite::url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + path;
}

std::vector<LoggedRequest> FixtureSite::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool FixtureSite::wait_for_request(const std::string& path) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
    for (const auto& r : log_)
      if (r.path == path) return true;
    return false;
  });
}

}  // namespace tovrin::testing
