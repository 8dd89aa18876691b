// Reaching the browser: which endpoints are accepted, where the socket goes,
// and what callers see when the browser is gone.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "applications/fake_endpoint.h"
#include "browser_fixture.h"

namespace tovrin::cdp::testing {
namespace {

using CdpConnection = BrowserTest;

using tovrin::testing::FakeEndpoint;

TEST_F(CdpConnection, LoopbackEndpointsInEveryFormAreAccepted) {
  const std::string port = chromium_->endpoint().substr(chromium_->endpoint().rfind(':') + 1);
  for (const std::string& form :
       {"http://127.0.0.1:" + port, "127.0.0.1:" + port, "localhost:" + port,
        "http://localhost:" + port + "/json/version", " 127.0.0.1:" + port + " "}) {
    auto browser = Browser::connect(form);
    ASSERT_OK(browser);
    EXPECT_EQ((*browser)->connection().endpoint(), "127.0.0.1:" + port) << form;
    auto contexts = (*browser)->contexts();
    ASSERT_OK(contexts);
    EXPECT_TRUE(contexts->front().is_default);
  }
}

TEST(CdpEndpoints, OtherAddressesAreRefusedBeforeAnyPacket) {
  struct Case {
    const char* endpoint;
    const char* message;
  } cases[] = {
      {"10.1.2.3:9222", "browser connector is restricted to a loopback endpoint"},
      {"http://192.168.0.10:9222", "browser connector is restricted to a loopback endpoint"},
      {"[fe80::1]:9222", "browser connector is restricted to a loopback endpoint"},
      {"127.0.0.1", "browser endpoint must be a loopback host and port"},
  };
  for (const auto& c : cases) {
    auto browser = Browser::connect(c.endpoint);
    ASSERT_FALSE(browser) << c.endpoint;
    EXPECT_EQ(browser.error(), c.message) << c.endpoint;
  }
}

// The advertised WebSocket address may name any host; only its path is
// used, on the endpoint that was checked.
TEST(CdpEndpoints, AdvertisedHostIsNotFollowed) {
  std::mutex mutex;
  std::vector<std::string> requests;
  FakeEndpoint endpoint([&](FakeEndpoint& self, int fd, const std::string& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request.substr(0, request.find("\r\n")));
    }
    if (request.starts_with("GET /json/version")) {
      std::string body = R"({"Browser":"Chrome/1","webSocketDebuggerUrl":"ws://10.9.8.7:1234/devtools/browser/abc"})";
      FakeEndpoint::send_all(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Type: application/json\r\n\r\n" + body
      );
    } else {
      // Never completes the handshake: the connection limit ends it.
      self.pause(std::chrono::seconds(60));
    }
  });
  auto browser = Browser::connect(endpoint.endpoint(), 1s);
  ASSERT_FALSE(browser);
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "GET /devtools/browser/abc HTTP/1.1");
}

TEST(CdpEndpoints, NobodyListeningFailsAtOnce) {
  auto port = tovrin::testing::free_loopback_port();
  auto browser = Browser::connect("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(browser);
  EXPECT_EQ(browser.error().rfind("browser connection failed: browser session unavailable", 0), 0u) << browser.error();
}

// A browser that dies fails the calls waiting on it, and every later one,
// without waiting for their limits.
TEST(CdpEndpoints, KilledBrowserFailsPendingCalls) {
  HeadlessChromium chromium;
  FixtureSite site;
  site.page("/", "<p>page</p>");
  auto browser = value_or_fail(Browser::connect(chromium.endpoint()));
  auto page = value_or_fail(browser->new_page(value_or_fail(browser->contexts()).front()));
  ASSERT_OK(page.go_to(site.url("/"), WaitUntil::domcontentloaded, 30s));
  std::promise<void> started;
  auto pending = std::async(std::launch::async, [&] {
    started.set_value();
    return page.evaluate("() => new Promise(() => {})", nullptr, std::chrono::minutes(5));
  });
  started.get_future().wait();
  chromium.kill();
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("browser connection closed", 0), 0u) << result.error();
  auto later = page.evaluate("() => 1", nullptr, std::chrono::minutes(5));
  ASSERT_FALSE(later);
  EXPECT_FALSE(browser->connection().is_open());
}

// Closing while other threads still send leaves nothing behind: calls queued
// or half written at the close must not keep the connection's insides alive
// (the leak checker fails the binary at exit if they do).
TEST_F(CdpConnection, ClosingWhileCallsAreInFlightLeavesNothingBehind) {
  for (int round = 0; round < 20; ++round) {
    auto connection = value_or_fail(Connection::open(chromium_->endpoint(), 30s));
    std::atomic<bool> stop = false;
    std::atomic<int> sent = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
      senders.emplace_back([&] {
        while (!stop) {
          connection->post("Browser.getVersion", json::Value::object(), "", [](Result<json::Value>) {});
          ++sent;
        }
      });
    ASSERT_TRUE(eventually([&] { return sent > 50; }));
    connection->close();
    ASSERT_TRUE(eventually([&] { return !connection->is_open(); }));
    auto late = connection->call("Browser.getVersion", json::Value::object(), "", 30s);
    stop = true;
    for (auto& s : senders) s.join();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "browser connection is closed");
  }
}

}  // namespace
}  // namespace tovrin::cdp::testing
