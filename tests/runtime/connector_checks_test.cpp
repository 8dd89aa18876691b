// The live connector checks that need no browser: the managed service and an
// API endpoint against fakes on loopback, the local clients as fake programs
// on a private PATH and HOME, and the debugging endpoint's answers that a
// real browser never gives from a scripted peer.
#include "runtime/connector_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "applications/fake_endpoint.h"
#include "common/cdp_endpoint.h"
#include "common/json/reader.h"
#include "harness/fake_cli.h"
#include "harness/fake_http_server.h"
#include "harness/fake_managed_service.h"
#include "harness/memory_secret_store.h"
#include "harness/scoped_env.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using repository::kConnectorSecretService;
using testing::FakeHttpServer;
using testing::scripted_reply;

testing::ScriptedReply redirect(int status, const std::string& location) {
  testing::ScriptedReply reply = scripted_reply(status, "");
  reply.headers = {{"Location", location}};
  return reply;
}

std::string free_origin() { return "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()); }

class ConnectorChecks : public ::testing::Test {
 protected:
  Result<ConnectorTestResult> check(
      std::string method, std::string type, std::string reference, std::string id = "conn-1"
  ) {
    return test_connector(host, {std::move(id), std::move(type), std::move(method), std::move(reference)});
  }
  static ConnectorTestResult result(bool healthy, std::string detail) { return {healthy, std::move(detail)}; }

  repository::MemorySecretStore store;
  ConnectorCheckHost host{store, {}, kVersionCheckSeconds};
};

void expect_result(const Result<ConnectorTestResult>& got, bool healthy, std::string_view detail) {
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->healthy, healthy) << got->detail;
  EXPECT_EQ(got->detail, detail);
}

TEST_F(ConnectorChecks, AnUnknownMethodIsRefused) {
  EXPECT_EQ(check("oauth", "google", "").error(), "unsupported connector method");
  EXPECT_EQ(check("", "codex", "").error(), "unsupported connector method");
}

// ---- the managed workspace service ----

TEST_F(ConnectorChecks, ManagedSessionIsCheckedAgainstTheIdentity) {
  testing::FakeManagedService service;
  service.add_session("tok-1", "ws-42");
  store.put(kConnectorSecretService, "managed-1", "tok-1");
  store.put(kConnectorSecretService, "managed-2", "stale");

  expect_result(check("managed", "managed", service.base_url(), "managed-1"), true, "Managed workspace ws-42 verified");
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/me");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");

  expect_result(
      check("managed", "managed", service.base_url(), "managed-2"), false,
      "Managed session check returned HTTP 401 Unauthorized"
  );
  expect_result(
      check("managed", "managed", "", "managed-3"), false, "No managed session token is stored in the secure store"
  );
  EXPECT_EQ(check("managed", "managed", "not a url", "managed-1").error(), "managed service URL is invalid");
  EXPECT_EQ(
      check("managed", "managed", "http://example.com/api", "managed-1").error(),
      "managed service must use HTTPS (loopback HTTP is allowed for testing)"
  );
  EXPECT_EQ(check("managed", "managed", service.base_url(), "bad id").error(), "connector identifier is invalid");

  const auto refused = check("managed", "managed", free_origin() + "/api", "managed-1");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->healthy);
  EXPECT_TRUE(refused->detail.starts_with("Managed service is unavailable: ")) << refused->detail;
  EXPECT_EQ(service.requests().size(), 2u) << "nothing but the two checks above reached the service";
}

TEST_F(ConnectorChecks, ManagedIdentityWithoutAWorkspaceIsAFailure) {
  testing::FakeManagedService service;
  store.put(kConnectorSecretService, "managed-1", "tok-1");
  service.server().script(scripted_reply(200, R"({"workspace":"ws-1"})"));
  const auto unreadable = check("managed", "managed", service.base_url(), "managed-1");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("managed identity response is invalid: missing field `workspace_id`"))
      << unreadable.error();
}

TEST_F(ConnectorChecks, TheSessionTokenNeverLeavesForAnotherHost) {
  testing::FakeManagedService service;
  FakeHttpServer elsewhere(scripted_reply(200, R"({"workspace_id":"stolen"})"));
  store.put(kConnectorSecretService, "managed-1", "tok-1");
  service.server().script(redirect(302, elsewhere.origin() + "/api/v1/me"));
  expect_result(
      check("managed", "managed", service.base_url(), "managed-1"), false,
      "Managed session check returned HTTP 302 Found"
  );

  // A token that would add a header fails before anything is sent.
  store.put(kConnectorSecretService, "managed-2", "tok\r\nX-Evil: 1");
  const auto injected = check("managed", "managed", service.base_url(), "managed-2");
  ASSERT_TRUE(injected) << injected.error();
  EXPECT_FALSE(injected->healthy);
  EXPECT_TRUE(injected->detail.starts_with("Managed service is unavailable: ")) << injected->detail;
  EXPECT_EQ(injected->detail.find("Evil"), std::string::npos) << injected->detail;

  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// ---- an OpenAI-compatible API endpoint ----

TEST_F(ConnectorChecks, ApiKeyIsCheckedWithAModelsRequestOverHttps) {
  testing::TempDir dir("tovrin-connector-tls");
  const testing::TestCertificates certs = testing::make_test_certificates(dir.path());
  FakeHttpServer server(
      scripted_reply(200, R"({"data":[]})"), std::make_pair(certs.cert_file.string(), certs.key_file.string())
  );
  host.access.client.ca_file = certs.ca_file;
  store.put(kConnectorSecretService, "api-1", "sk-test");

  const std::string base = "https://localhost:" + std::to_string(server.port()) + "/v1/";
  expect_result(
      check("api", "openai", base, "api-1"), true,
      "Authenticated API check passed at https://localhost:" + std::to_string(server.port()) + "/v1/models"
  );
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/v1/models");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-test");

  server.script(scripted_reply(401, R"({"error":"bad key"})"));
  expect_result(check("api", "openai", base, "api-1"), false, "API check returned HTTP 401 Unauthorized");
  server.script(scripted_reply(599, ""));
  expect_result(check("api", "openai", base, "api-1"), false, "API check returned HTTP 599 <unknown status code>");

  // The body of a passing check is never read: neither its size nor its
  // encoding matters.
  server.script(scripted_reply(200, std::string(3 * 1024 * 1024, '\xff')));
  expect_result(
      check("api", "openai", base, "api-1"), true,
      "Authenticated API check passed at https://localhost:" + std::to_string(server.port()) + "/v1/models"
  );
}

TEST_F(ConnectorChecks, ApiKeyGoesOnlyToHttpsOrTheLoopbackAddress) {
  FakeHttpServer server(scripted_reply(200, "{}"));
  FakeHttpServer elsewhere(scripted_reply(200, "{}"));
  store.put(kConnectorSecretService, "api-1", "sk-test");
  const std::string port = std::to_string(server.port());

  for (const std::string& reference : std::vector<std::string>{
           "http://localhost:" + port + "/v1", "http://127.0.0.1:@localhost:" + port + "/v1",
           "http://127.0.0.1:@evil.example/", "http://user:pw@127.0.0.1:" + port + "/v1", "ftp://127.0.0.1:" + port,
           "HTTP://127.0.0.1:" + port + "/v1", "127.0.0.1:" + port}) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(check("api", "openai", reference, "api-1").error(), "API endpoint must use HTTPS or loopback HTTP");
  }
  EXPECT_TRUE(server.requests().empty()) << "a refused address is never connected to";

  expect_result(
      check("api", "openai", server.origin() + "/v1", "api-2"), false, "No API credential is stored in the secure store"
  );
  EXPECT_TRUE(server.requests().empty());

  store.put(kConnectorSecretService, "api-3", "sk-\nX-Evil: 1");
  const auto injected = check("api", "openai", server.origin() + "/v1", "api-3");
  ASSERT_TRUE(injected) << injected.error();
  EXPECT_EQ(injected->detail, "API endpoint unavailable: bearer token holds a character a header may not carry");
  EXPECT_TRUE(server.requests().empty());

  server.script(redirect(307, elsewhere.origin() + "/v1/models"));
  expect_result(
      check("api", "openai", server.origin() + "/v1", "api-1"), false, "API check returned HTTP 307 Temporary Redirect"
  );
  EXPECT_TRUE(elsewhere.requests().empty());

  const auto refused = check("api", "openai", free_origin() + "/v1", "api-1");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->healthy);
  EXPECT_TRUE(refused->detail.starts_with("API endpoint unavailable: ")) << refused->detail;
}

TEST_F(ConnectorChecks, ASlowApiEndpointIsUnavailableAtItsLimit) {
  FakeHttpServer server(scripted_reply(200, "{}", testing::ScriptedReply::Stall::before_headers));
  store.put(kConnectorSecretService, "api-1", "sk-test");
  host.access.limit_override = 1s;
  expect_result(
      check("api", "openai", server.origin() + "/v1", "api-1"), false, "API endpoint unavailable: no answer within 1 s"
  );
  server.release();
}

// ---- the local command-line clients ----

class ClientVersionCheck : public ConnectorChecks {
 protected:
  void SetUp() override { testing::use_private_path_and_home(env, dir.path()); }

  testing::TempDir dir{"tovrin-version-check"};
  testing::ScopedEnv env;
};

TEST_F(ClientVersionCheck, AnswersTheClientsOwnWords) {
  const fs::path codex = testing::install_fake_cli(dir / "bin", "codex");
  testing::write_fake_cli_script(codex, {{"version", "  codex-cli 0.40.0 \t"}});
  expect_result(check("cli", "codex", ""), true, "codex-cli 0.40.0");
  ASSERT_EQ(testing::fake_cli_runs(codex).size(), 1u);
  EXPECT_EQ(testing::fake_cli_runs(codex)[0]["argv"], nlohmann::json::array({"--version"}));

  testing::write_fake_cli_script(codex, {{"version", ""}, {"stderr", "\nunauthorized\n"}, {"exit", 1}});
  expect_result(check("cli", "codex", ""), false, "unauthorized");

  // Claude's installer puts it under ~/.local/bin, which is searched.
  const fs::path claude = testing::install_fake_cli(dir / "home/.local/bin", "claude");
  testing::write_fake_cli_script(claude, {{"version", "2.1.0 (Claude Code)"}});
  expect_result(check("cli", "claude", ""), true, "2.1.0 (Claude Code)");

  EXPECT_EQ(check("cli", "openai", "").error(), "unsupported CLI connector");
}

TEST_F(ClientVersionCheck, AClientFromTheWorkingFolderIsNeverStarted) {
  // A copy in the folder the desktop was started in, and path entries that
  // would name it: the empty entry and a relative one.
  const fs::path planted = testing::install_fake_cli(dir / "cwd", "codex");
  testing::install_fake_cli(dir / "cwd/bin", "codex");
  env.set("PATH", ":bin:.");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "cwd");
  const auto missing = check("cli", "codex", "");
  fs::current_path(before);
  EXPECT_EQ(missing.error(), "Could not start connector version check: No such file or directory");
  EXPECT_TRUE(testing::fake_cli_runs(planted).empty());
  EXPECT_TRUE(testing::fake_cli_runs(dir / "cwd/bin/codex").empty());
}

TEST_F(ClientVersionCheck, AHangingClientIsStoppedAtTheLimit) {
  const fs::path claude = testing::install_fake_cli(dir / "bin", "claude");
  testing::write_fake_cli_script(claude, {{"hang", true}});
  host.version_check_seconds = 1;
  const auto hung = check("cli", "claude", "");
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().starts_with("connector version check exceeded 1")) << hung.error();
}

// ---- debugging-endpoint answers a real browser never gives ----

void answer_json(int fd, const std::string& body) {
  testing::FakeEndpoint::send_all(
      fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body
  );
}

TEST_F(ConnectorChecks, BrowserAnswersAreReadAsTheCheckExpects) {
  const struct {
    const char* name;
    std::string type, version, list;
    bool healthy;
    std::string detail;  // with {endpoint}; empty: a failure with `failure`
    std::string failure;
  } cases[] = {
      {"no Browser name", "gmail-other", R"({"Protocol-Version":"1.3"})", "", true,
       "Chromium debugging session is reachable at {endpoint}", ""},
      {"a list that is an object", "google", R"({"Browser":"Chrome/131.0"})",
       R"({"url":"https://mail.google.com/mail/u/0/","type":"page"})", false,
       "Chrome/131.0 is reachable; open a signed-in google page, then test again", ""},
      {"a page in a list", "google", R"({"Browser":7})",
       R"([{"type":"page","url":"https://calendar.google.com/calendar/u/0/r"}])", true,
       "Chromium is reachable and a signed-in google page was verified", ""},
      {"version not JSON", "google", "<html>", "[]", false, "", "browser version response was not valid JSON"},
      {"list not JSON", "linkedin", R"({"Browser":"Chrome"})", "[{", false, "",
       "browser target response was not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeEndpoint peer([&](testing::FakeEndpoint&, int fd, const std::string& request) {
      answer_json(fd, request.starts_with("GET /json/version ") ? c.version : c.list);
    });
    const auto got = check("browser", c.type, "http://" + peer.endpoint() + "/");
    if (c.detail.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.failure);
      continue;
    }
    std::string detail = c.detail;
    if (auto at = detail.find("{endpoint}"); at != std::string::npos) detail.replace(at, 10, peer.endpoint());
    expect_result(got, c.healthy, detail);
  }
  const auto closed = check("oauth-browser", "google", "127.0.0.1:" + std::to_string(testing::free_loopback_port()));
  EXPECT_FALSE(closed);
  EXPECT_EQ(check("browser", "google", "example.com:9222").error(), normalize_cdp_endpoint("example.com:9222").error());
}

TEST(SignedInPages, OnlyPagesOfTheSignedInApplicationsCount) {
  const auto urls = [](std::string_view list) { return collect_page_target_urls(*json::parse(list)); };
  const struct {
    const char* list;
    bool google, linkedin;
  } cases[] = {
      {R"([{"type":"page","url":"https://mail.google.com/mail/u/0/#inbox"}])", true, false},
      {R"([{"type":"page","url":"https://calendar.google.com/calendar/u/1/r/week"}])", true, false},
      {R"([{"type":"page","url":"https://mail.google.com/"}])", false, false},
      {R"([{"type":"page","url":"https://accounts.google.com/signin?continue=https://mail.google.com/mail/"}])", false,
       false},
      {R"([{"type":"iframe","url":"https://mail.google.com/mail/u/0/"}])", false, false},
      {R"([{"type":"service_worker","url":"https://www.linkedin.com/feed/sw.js"}])", false, false},
      {R"([{"type":"page","url":"https://www.linkedin.com/feed/"}])", false, true},
      {R"([{"type":"page","url":"https://www.linkedin.com/in/someone/"}])", false, true},
      {R"([{"type":"page","url":"https://www.linkedin.com/login?fromSignIn=true"}])", false, false},
      {R"([{"type":"page"},{"type":"page","url":7},"https://www.linkedin.com/feed/",null])", false, false},
      {R"({"type":"page","url":"https://www.linkedin.com/feed/"})", false, false},
      {R"([{"type":"page","url":"about:blank"},{"type":"page","url":"https://www.linkedin.com/feed/"},)"
       R"({"type":"page","url":"https://mail.google.com/mail/u/0/"}])",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::vector<std::string> found = urls(c.list);
    EXPECT_EQ(has_signed_in_google_tab(found), c.google);
    EXPECT_EQ(has_signed_in_linkedin_tab(found), c.linkedin);
  }
  EXPECT_EQ(
      urls(R"([{"type":"page","url":"a"},{"type":"other","url":"b"},{"type":"page","url":"c"}])"),
      (std::vector<std::string>{"a", "c"})
  );
}

}  // namespace
}  // namespace tovrin::runtime
