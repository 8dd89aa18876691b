#pragma once
// A private certificate authority for HTTPS fakes on loopback, so tests check
// real TLS verification without trusting anything outside the test.

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::testing {

struct TestCertificates {
  std::filesystem::path ca_file;     // the authority's certificate (PEM)
  std::filesystem::path cert_file;   // a server certificate it signed for 127.0.0.1, ::1, localhost
  std::filesystem::path key_file;    // that certificate's key
  std::filesystem::path stray_cert;  // a self-signed certificate for the same names
  std::filesystem::path stray_key;
};

// Writes a new authority and its certificates into `dir` (created when
// missing); the server certificate also names `dns_names`, for clients that
// reach a fixture under an outside service's host name. Throws when OpenSSL
// fails.
TestCertificates make_test_certificates(
    const std::filesystem::path& dir, const std::vector<std::string>& dns_names = {}
);

}  // namespace tovrin::testing
