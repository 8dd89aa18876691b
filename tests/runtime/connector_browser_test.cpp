// The browser connectors against Debian's headless Chromium on loopback: the
// sign-in and signed-in pages are the real addresses, sent by the browser's
// resolver to an HTTPS fixture whose certificate it trusts by key.
#include <gtest/gtest.h>

#include <chrono>

#include "applications/fake_endpoint.h"
#include "applications/managed_browser.h"
#include "common/cdp_endpoint.h"
#include "common/http/client.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "runtime/connector_checks.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConnectorBrowser : public ::testing::Test {
 protected:
  ConnectorBrowser() {
    for (const char* path : {"/", "/feed/", "/login", "/mail/u/0/"}) site.page(path, "<title>fixture</title>");
  }
  ~ConnectorBrowser() override { EXPECT_TRUE(applications::stop_managed_browser(process)); }

  // Every looked-for host goes to the fixture; any other name resolves to
  // nothing, so the browser stays on loopback.
  std::string resolver_rules() const {
    const std::string to = " 127.0.0.1:" + std::to_string(site.port());
    return "MAP " + std::string(kGmailHost) + to + ", MAP " + std::string(kGoogleCalendarHost) + to + ", MAP " +
           std::string(kLinkedInHost) + to + ", MAP * ~NOTFOUND";
  }
  std::string trusted_key() const { return testing::spki_sha256_base64(certs.cert_file); }

  applications::ManagedBrowserHost browser_host() {
    return {
        process, [this]() -> Result<fs::path> { return dir / "data"; },
        [this]() -> Result<fs::path> { return dir / "resources"; }};
  }

  Result<ConnectorTestResult> check(const std::string& type, const std::string& endpoint) {
    return test_connector(ConnectorCheckHost{store, access}, {"conn-1", type, "oauth-browser", endpoint});
  }

  // Opens `url` in a new tab the way a user would have, and waits until the
  // fixture served it.
  void open_tab(const std::string& endpoint, const std::string& url, const std::string& served_path) {
    http::Request put;
    put.method = "PUT";
    put.url = *parse_url("http://" + endpoint + "/json/new?" + url);
    put.limits = http::TimeLimits::whole(30s);
    const auto opened = http::Client::create()->send(put);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->status, 200);
    ASSERT_TRUE(site.wait_for_request(served_path));
  }

  testing::TempDir dir{"tovrin-connector-browser"};
  testing::TestCertificates certs = testing::make_test_certificates(dir / "tls");
  testing::FixtureSite site{"127.0.0.1", &certs};
  repository::MemorySecretStore store;
  managed::ServiceAccess access{.client = {}, .limit_override = 30s};  // a loaded machine's browser is slow
  applications::ManagedBrowserProcess process;
};

TEST_F(ConnectorBrowser, ASignedInPageIsFoundAmongTheTabs) {
  testing::HeadlessChromium chromium({.host_resolver_rules = resolver_rules(), .trusted_spki = {trusted_key()}});
  const auto before = check("linkedin", chromium.endpoint());
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->healthy);
  EXPECT_TRUE(before->detail.ends_with(" is reachable; open a signed-in linkedin page, then test again"))
      << before->detail;

  open_tab(chromium.endpoint(), "https://www.linkedin.com/feed/", "/feed/");
  const auto after = check("linkedin", chromium.endpoint());
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->healthy) << after->detail;
  EXPECT_TRUE(after->detail.ends_with(" is reachable and a signed-in linkedin page was verified")) << after->detail;
  EXPECT_NE(after->detail.find("Chrome/"), std::string::npos) << "the browser names itself: " << after->detail;

  const auto plain = check("automation", chromium.endpoint());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->healthy);
  EXPECT_TRUE(plain->detail.ends_with(" debugging session is reachable at " + chromium.endpoint())) << plain->detail;
}

TEST_F(ConnectorBrowser, SignInOpensTheGooglePageInTheRunningBrowser) {
  testing::HeadlessChromium chromium({.host_resolver_rules = resolver_rules(), .trusted_spki = {trusted_key()}});
  applications::ManagedBrowserHost host = browser_host();

  EXPECT_EQ(
      open_connector_login(host, access, "codex", chromium.endpoint()).error(),
      "Only Google and LinkedIn use the managed browser login flow"
  );
  const auto opened = open_connector_login(host, access, "google", "http://" + chromium.endpoint() + "/");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->opened);
  EXPECT_EQ(
      opened->detail, "Opened the google sign-in page in Tovrin's isolated browser. Sign in there, then choose Recheck."
  );
  EXPECT_TRUE(site.wait_for_request("/"));
  EXPECT_FALSE((*process.lock())->has_value()) << "a browser that already answered is not ours to keep";
  const auto tabs = cdp_loopback_get(chromium.endpoint(), "/json/list");
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_NE(tabs->find(R"("url": "https://mail.google.com/")"), std::string::npos) << *tabs;

  // The sign-in page alone is not a signed-in mailbox.
  const auto checked = check("google", chromium.endpoint());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->healthy);
  EXPECT_TRUE(checked->detail.ends_with(" is reachable; open a signed-in google page, then test again"))
      << checked->detail;
}

TEST_F(ConnectorBrowser, SignInStartsTheBrowserWhenNothingAnswers) {
  applications::ManagedBrowserHost host = browser_host();
  host.candidates = std::vector<fs::path>{"/usr/bin/chromium"};
  host.extra_args = {
      "--headless=new",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-gpu",
      "--host-resolver-rules=" + resolver_rules(),
      "--ignore-certificate-errors-spki-list=" + trusted_key()};
  // The managed browser's usual endpoint, which nothing holds: the desktop's
  // own browser is started and the address is mapped to wherever it is.
  host.usual_endpoint = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  host.keeper = TOVRIN_WORKER_PROGRAM;

  const auto opened = open_connector_login(host, access, "linkedin", host.usual_endpoint);
  ASSERT_TRUE(opened) << opened.error();
  const auto running = applications::running_managed_browser(host);
  ASSERT_TRUE(running) << running.error();
  const std::string endpoint = *running;
  EXPECT_TRUE((*process.lock())->has_value()) << "the browser this run started is held to be stopped at exit";
  EXPECT_TRUE(site.wait_for_request("/login"));
  const auto tabs = cdp_loopback_get(endpoint, "/json/list");
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_NE(tabs->find(R"("url": "https://www.linkedin.com/login?fromSignIn=true")"), std::string::npos) << *tabs;
}

TEST_F(ConnectorBrowser, ARefusingEndpointIsTheCommandsFailure) {
  testing::FakeEndpoint peer([](testing::FakeEndpoint&, int fd, const std::string& request) {
    const std::string body = request.starts_with("GET /json/version ") ? R"({"Browser":"Chrome"})" : "busy";
    const std::string status = request.starts_with("GET ") ? "200 OK" : "503 Service Unavailable";
    testing::FakeEndpoint::send_all(
        fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body
    );
  });
  applications::ManagedBrowserHost host = browser_host();
  EXPECT_EQ(
      open_connector_login(host, access, "google", peer.endpoint()).error(),
      "managed browser returned HTTP 503 Service Unavailable"
  );
  EXPECT_TRUE(peer.last_request().starts_with("PUT /json/new?https://mail.google.com/ HTTP/1.1\r\n"))
      << peer.last_request();
}

}  // namespace
}  // namespace tovrin::runtime
