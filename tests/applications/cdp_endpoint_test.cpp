#include "common/cdp_endpoint.h"

#include <gtest/gtest.h>

#include <chrono>

#include "applications/fake_endpoint.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using testing::FakeEndpoint;

TEST(CdpEndpoint, NormalisesToALoopbackAddressAndPort) {
  struct Case {
    std::string in, out;
  } accepted[] = {
      {"", "127.0.0.1:9222"},
      {" \t\n", "127.0.0.1:9222"},
      {"http://127.0.0.1:9222/json/version", "127.0.0.1:9222"},
      {"https://127.0.0.1:9333", "127.0.0.1:9333"},
      {"  127.0.0.1:9222  ", "127.0.0.1:9222"},
      {"127.1.2.3:80", "127.1.2.3:80"},
      {"[::1]:9222", "[::1]:9222"},
      {"http://[::1]:9222/", "[::1]:9222"},
  };
  for (const auto& c : accepted) {
    auto r = normalize_cdp_endpoint(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }

  auto local = normalize_cdp_endpoint("localhost:9222");
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(*local == "127.0.0.1:9222" || *local == "[::1]:9222") << *local;

  struct Refusal {
    std::string in, message;
  } refused[] = {
      {"127.0.0.1", "browser endpoint must be a loopback host and port"},
      {"localhost", "browser endpoint must be a loopback host and port"},
      {"127.0.0.1:99999", "browser endpoint must be a loopback host and port"},
      {"127.0.0.1:", "browser endpoint must be a loopback host and port"},
      {"10.0.0.5:9222", "browser connector is restricted to a loopback endpoint"},
      {"192.168.1.20:9222", "browser connector is restricted to a loopback endpoint"},
      {"[::ffff:127.0.0.1]:9222", "browser connector is restricted to a loopback endpoint"},
      {"0.0.0.0:9222", "browser connector is restricted to a loopback endpoint"},
  };
  for (const auto& c : refused) {
    auto r = normalize_cdp_endpoint(c.in);
    ASSERT_FALSE(r) << c.in << " gave " << *r;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
}

TEST(CdpEndpoint, AResponseIsCompleteOnceItsAnnouncedBodyHasArrived) {
  const struct {
    const char* received;
    bool complete;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]trailing", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n[]", false},
      {"HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:  +2 \r\n\r\n[]", true},
      {"HTTP/1.1 200 OK\nContent-Length: 0\n\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},  // the header block goes on
      {"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\nbody", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nbody", false},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 0\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\n\r\n[{\"type\":\"page\"}]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp_response_complete(c.received), c.complete) << c.received;
}

// What the endpoint answers decides the outcome, including a peer that keeps
// the connection open after a complete answer.
TEST(CdpEndpoint, ReadsTheAnswerAsSpecified) {
  struct Case {
    const char* name;
    std::string response;
    bool keep_open;
    Result<std::string> expected;
  } cases[] = {
      {"content length, kept open",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
       "{\"Browser\":\"x\"}",
       true, std::string("{\"Browser\":\"x\"}")},
      {"header name in any case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:  +2 \r\n\r\n[]", true, std::string("[]")},
      {"no length, closed", "HTTP/1.0 200 OK\r\n\r\n[{\"type\":\"page\"}]", false,
       std::string("[{\"type\":\"page\"}]")},
      {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\nbody", false, std::string("body")},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false,
       fail("browser debugging endpoint did not return HTTP 200")},
      {"too short", "HTTP/1.1 20", false, fail("browser debugging endpoint did not return HTTP 200")},
      {"another protocol", "HTTP/2.0 200 OK\r\n\r\n", false,
       fail("browser debugging endpoint did not return HTTP 200")},
      {"invalid UTF-8", "HTTP/1.1 200 OK\r\n\r\n\xff", false, fail("browser debugging response was not valid UTF-8")},
      {"no end of headers", "HTTP/1.1 200 OK\r\nServer: x\r\n", false,
       fail("browser debugging response was malformed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEndpoint server([&](FakeEndpoint& self, int fd, const std::string&) {
      FakeEndpoint::send_all(fd, c.response);
      if (c.keep_open) self.pause(60s);  // until the test is done with it
    });
    EXPECT_EQ(cdp_loopback_get(server.endpoint(), "/json/version"), c.expected);
  }
}

TEST(CdpEndpoint, SendsOneSmallGetRequest) {
  FakeEndpoint server([](FakeEndpoint&, int fd, const std::string&) {
    FakeEndpoint::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
  });
  ASSERT_TRUE(cdp_loopback_get(server.endpoint(), "/json/list"));
  EXPECT_EQ(
      server.last_request(), "GET /json/list HTTP/1.1\r\nHost: " + server.endpoint() +
                                 "\r\nConnection: close\r\nAccept: application/json\r\n\r\n"
  );
}

TEST(CdpEndpoint, ConnectionFailuresAndRefusals) {
  auto port = testing::free_loopback_port();
  auto refused = cdp_loopback_get("127.0.0.1:" + std::to_string(port), "/json/version");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "browser session unavailable: Connection refused");

  auto outside = cdp_loopback_get("10.0.0.5:9222", "/json/version");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "endpoint did not resolve to loopback");

  auto unparsable = cdp_loopback_get("127.0.0.1", "/json/version");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "invalid socket address");
}

// A silent peer costs the receive limit; a trickling one the overall
// deadline (without it the call would never end); a flooding one the size
// cap. The peers keep at it until the test is done with them.
TEST(CdpEndpoint, MisbehavingPeersAreBounded) {
  {
    FakeEndpoint silent([](FakeEndpoint& self, int, const std::string&) { self.pause(60s); });
    auto start = std::chrono::steady_clock::now();
    auto r = cdp_loopback_get(silent.endpoint(), "/json/version");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Resource temporarily unavailable");
    // The receive limit is a promised minimum, which no load can shorten.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  }
  {
    FakeEndpoint trickle([](FakeEndpoint& self, int fd, const std::string&) {
      FakeEndpoint::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      while (!self.stopping()) {
        FakeEndpoint::send_all(fd, "x");
        self.pause(200ms);
      }
    });
    auto r = cdp_loopback_get(trickle.endpoint(), "/json/version");
    ASSERT_TRUE(r);  // what arrived before the deadline
    EXPECT_GT(r->size(), 5u);
    EXPECT_EQ(r->find_first_not_of('x'), std::string::npos);
  }
  {
    FakeEndpoint flood([](FakeEndpoint& self, int fd, const std::string&) {
      FakeEndpoint::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
      std::string block(65536, 'x');
      for (int i = 0; i < 64 && !self.stopping(); ++i) FakeEndpoint::send_all(fd, block);
    });
    auto r = cdp_loopback_get(flood.endpoint(), "/json/version");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "browser debugging response exceeded the 2 MiB safety limit");
  }
}

}  // namespace
}  // namespace tovrin
