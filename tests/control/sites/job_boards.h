#pragma once
// Greenhouse's job-board API and Lever's postings API on one HTTPS fixture
// site, each board or site named for what it shows:
//
//   Greenhouse boards ("/v1/boards/{token}/jobs"):
//     acme       (also "-acme") four jobs: a full one, one without a title, one without an
//                address, and a second full one
//     large      600 jobs
//     broken     status 500
//     html       JSON sent as text/html
//     nolist     an object whose "jobs" is no list
//     exact      an empty list padded to exactly 16 MiB
//     over       the same plus one byte
//     moved      an HTTPS redirect to "acme"
//     downgrade  a redirect to the same answer over plain HTTP
//   Lever sites ("/v0/postings/{site}?skip=&limit="):
//     acme       (also "-acme") three postings: hosted address, apply address only, no title
//     hundred    exactly 100 postings
//     thousand   1000 postings
//     flat       an object instead of a list

#include <memory>
#include <string>
#include <vector>

#include "harness/fixture_site.h"
#include "harness/test_tls.h"

namespace tovrin::control::testing {

class JobBoardApis {
 public:
  // `port` 0 picks a free one.
  explicit JobBoardApis(const tovrin::testing::TestCertificates& tls, int port = 0);

  std::string greenhouse_root() const { return site_.url("/v1/boards"); }
  std::string lever_root() const { return site_.url("/v0/postings"); }
  // Every request so far as "{path}?skip={skip}&limit={limit}" (Lever) or its
  // path (Greenhouse).
  std::vector<std::string> requests() const;

  static constexpr std::size_t kLongContent = 9000;

 private:
  tovrin::testing::FixtureSite site_;
  tovrin::testing::FixtureSite plain_;  // the downgrade's target
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace tovrin::control::testing
