#include "harness/fixture_site.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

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

void write_pem(const std::string& path, const std::function<int(FILE*)>& writer) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file || writer(file) != 1) throw std::runtime_error("cannot write " + path);
  std::fclose(file);
}

TestCertificate make_certificate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-cert-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  TestCertificate cert{pattern + "/cert.pem", pattern + "/key.pem", ""};

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509), 7 * 24 * 3600);
  X509_set_pubkey(x509, key);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x509, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_add_ext(x509, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(x509, key, EVP_sha256());

  write_pem(cert.cert_path, [&](FILE* f) { return PEM_write_X509(f, x509); });
  write_pem(cert.key_path, [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });

  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key, &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  cert.spki_sha256_base64 = base64(digest, SHA256_DIGEST_LENGTH);
  X509_free(x509);
  EVP_PKEY_free(key);
  return cert;
}

}  // namespace

const TestCertificate& TestCertificate::shared() {
  static const TestCertificate cert = make_certificate();
  return cert;
}

FixtureSite::FixtureSite(std::string host, bool tls) : host_(std::move(host)), tls_(tls) {
  if (tls) {
    const auto& cert = TestCertificate::shared();
    server_ = std::make_unique<httplib::SSLServer>(cert.cert_path.c_str(), cert.key_path.c_str());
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
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fixture site cannot listen on " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FixtureSite::~FixtureSite() {
  server_->stop();
  thread_.join();
}

void FixtureSite::page(const std::string& path, std::string html, std::string content_type) {
  server_->Get(path, [html = std::move(html), content_type = std::move(content_type)](const httplib::Request&,
                                                                                        httplib::Response& response) {
    response.set_content(html, content_type.c_str());
  });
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
