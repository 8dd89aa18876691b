#include <gtest/gtest.h>

#include "harness/fake_http_server.h"
#include "harness/fake_managed_service.h"
#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "managed/client.h"
#include "managed/service_url.h"
#include "repository/secret_store.h"

namespace tovrin::managed {
namespace {

using repository::kConnectorSecretService;
using repository::MemorySecretStore;

using testing::FakeHttpServer;
using testing::scripted_reply;
using testing::ScriptedReply;
using namespace std::chrono_literals;

const std::string kToken = "session-token-0123456789abcdef";
const std::string kConnector = "managed-1";

TEST(ManagedServiceUrl, Rule) {
  const std::string https = "managed service must use HTTPS (loopback HTTP is allowed for testing)";
  const std::string credentials = "managed service URL cannot contain credentials, query or fragment";
  const struct {
    const char* input;
    std::string expected;  // the v1/me endpoint, or the message
  } cases[] = {
      {"https://cloud.example", "https://cloud.example/v1/me"},
      {"https://cloud.example/", "https://cloud.example/v1/me"},
      {"https://cloud.example/api", "https://cloud.example/api/v1/me"},
      {"https://cloud.example/api/", "https://cloud.example/api/v1/me"},
      {"https://cloud.example/api//", "https://cloud.example/api/v1/me"},
      {"https://CLOUD.example:8443/api", "https://cloud.example:8443/api/v1/me"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x/v1/me"},
      {"http://127.1", "http://127.0.0.1/v1/me"},
      {"http://LOCALHOST:80", "http://localhost/v1/me"},
      {"http://[::1]:8080", "http://[::1]:8080/v1/me"},
      {"http://localhost.", https},
      {"http://127.0.0.2", https},
      {"http://cloud.example", https},
      {"ftp://cloud.example", https},
      {"https://user@cloud.example", credentials},
      {"https://:pw@cloud.example", credentials},
      {"https://cloud.example/?", credentials},
      {"https://cloud.example/#", credentials},
      {"https://cloud.example/?a=1", credentials},
      {"cloud.example", "managed service URL is invalid"},
      {"", "managed service URL is invalid"},
  };
  for (const auto& c : cases) {
    const auto base = validate_managed_service_url(c.input);
    const std::string got = base ? managed_endpoint_url(*base, "v1/me")->href() : base.error();
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(ManagedWire, ReadersAreStrict) {
  EXPECT_EQ(read_managed_identity(R"({"workspace_id":"w","extra":[1,{"a":2}]})")->workspace_id, "w");
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"{}", "missing field `workspace_id` at line 1 column 2"},
      {R"({"workspace_id":"a","workspace_id":"b"})", "duplicate field `workspace_id` at line 1 column 35"},
      {R"({"workspace_id":7})", "invalid type: integer `7`, expected a string at line 1 column 17"},
      {"[]", "invalid length 0, expected struct ManagedIdentity with 1 element at line 1 column 2"},
      {"\"w\"", "invalid type: string \"w\", expected struct ManagedIdentity at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto r = read_managed_identity(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.expected) << c.body;
  }
  const auto page = read_envelope_page(
      R"({"checkpoint":9,"envelopes":[{"sequence":9,"record_id":"r","entity_kind":"goal","revision":2,)"
      R"("schema_version":1,"key_version":1,"nonce":"n","ciphertext":"c","content_hash":"h"}]})"
  );
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->checkpoint, 9);
  ASSERT_EQ(page->envelopes.size(), 1u);
  EXPECT_EQ(page->envelopes[0].content_hash, "h");
  EXPECT_EQ(
      read_envelope_page(R"({"checkpoint":1,"envelopes":[{"sequence":1}]})").error(),
      "missing field `record_id` at line 1 column 43"
  );
  EXPECT_EQ(
      read_upload_receipt(R"({"sequence":1.5})").error(),
      "invalid type: floating point `1.5`, expected i64 at line 1 column 15"
  );
}

class ManagedCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(secrets.save(kConnectorSecretService, kConnector, kToken)); }

  SupportTicket ticket(std::string category = "billing") {
    return {server.origin() + "/api", kConnector, std::move(category), "Cannot sync", "Since Monday"};
  }
  AnalyticsEvent event(std::string key = "0123456789abcdef") {
    return {server.origin(), kConnector, std::move(key),
            "view_opened",   "desktop",  json::Value::object({{"view", "career"}})};
  }
  std::string support(const SupportTicket& t) {
    const auto r = submit_managed_support_ticket(secrets, access, t);
    return r ? json::to_text(*r) : r.error();
  }
  std::string analytics(const AnalyticsEvent& e) {
    const auto r = record_managed_analytics_event(secrets, access, e);
    return r ? "ok" : r.error();
  }

  const std::string receipt =
      R"({"status":"open","createdAt":"2026-12-14T10:00:00Z","subject":"Cannot sync","category":"billing","id":"T-1"})";
  FakeHttpServer server{
      scripted_reply(200, R"({"id":"T-1","category":"billing","subject":"s","status":"open","createdAt":"c"})")};
  MemorySecretStore secrets;
  ServiceAccess access;
};

TEST_F(ManagedCommands, SupportTicketWireAndAnswer) {
  server.script(scripted_reply(201, receipt));
  SupportTicket t = ticket();
  t.subject = "";
  t.message = "";
  EXPECT_EQ(
      support(t),
      R"({"id":"T-1","category":"billing","subject":"Cannot sync","status":"open","createdAt":"2026-12-14T10:00:00Z"})"
  );
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/support/tickets");
  EXPECT_EQ(request.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"category":"billing","message":"","subject":""})");
}

TEST_F(ManagedCommands, SupportTicketFailures) {
  secrets.fail_read("the store must not be asked");
  EXPECT_EQ(support(ticket("Billing")), "support category is invalid");
  EXPECT_EQ(secrets.reads(), 0);
  EXPECT_EQ(support(ticket()), "the store must not be asked");
  secrets.fail_read("");
  ASSERT_TRUE(secrets.remove(kConnectorSecretService, kConnector));
  EXPECT_EQ(support(ticket()), "No managed session token is stored in the secure store");
  ASSERT_TRUE(secrets.save(kConnectorSecretService, kConnector, kToken));
  SupportTicket bad_url = ticket();
  bad_url.base_url = "http://cloud.example";
  EXPECT_EQ(support(bad_url), "managed service must use HTTPS (loopback HTTP is allowed for testing)");
  EXPECT_TRUE(server.requests().empty());

  const struct {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {scripted_reply(401, "{}"), "support ticket was rejected: HTTP 401 Unauthorized"},
      {scripted_reply(500, "oops"), "support ticket was rejected: HTTP 500 Internal Server Error"},
      {scripted_reply(599, ""), "support ticket was rejected: HTTP 599 <unknown status code>"},
      {scripted_reply(204, ""), "support receipt is invalid: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    server.script(c.reply);
    EXPECT_EQ(support(ticket()), c.expected);
  }
  // A redirect is not followed: its target never sees the token.
  FakeHttpServer elsewhere;
  ScriptedReply redirect = scripted_reply(302, "");
  redirect.headers.push_back({"Location", elsewhere.origin() + "/steal"});
  server.script(redirect);
  EXPECT_EQ(support(ticket()), "support receipt is invalid: EOF while parsing a value at line 1 column 0");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ManagedCommands, TimeLimitsNameTheirStep) {
  access.limit_override = 300ms;
  server.script(scripted_reply(200, receipt, ScriptedReply::Stall::before_headers));
  const std::string slow_headers = support(ticket());
  EXPECT_TRUE(slow_headers.starts_with("support service is unavailable: ")) << slow_headers;
  // The headers come at once and the body never. On a loaded machine the
  // headers can reach the client after the limit, which shows nothing of the
  // body's step: such a try is made again with a longer limit.
  std::string slow_body;
  for (auto limit : {300ms, 3000ms, 30000ms}) {
    access.limit_override = limit;
    server.script(scripted_reply(200, receipt, ScriptedReply::Stall::inside_body));
    slow_body = support(ticket());
    if (!slow_body.starts_with("support service is unavailable: ")) break;
  }
  EXPECT_TRUE(slow_body.starts_with("support receipt is invalid: ")) << slow_body;
  server.release();
}

TEST_F(ManagedCommands, AnalyticsEvent) {
  const struct {
    std::function<void(AnalyticsEvent&)> change;
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {[](auto& e) { e.idempotency_key = std::string(15, 'k'); }, {}, "analytics idempotency key is invalid"},
      {[](auto& e) { e.idempotency_key = std::string(129, 'k'); }, {}, "analytics idempotency key is invalid"},
      {[](auto& e) { e.idempotency_key = std::string(128, 'k'); }, scripted_reply(200, "{}"), "ok"},
      {[](auto& e) { e.idempotency_key = "8f14e45f-ceea-467f-a9e8-5d1c0b0e4e11"; }, scripted_reply(202, "[]"), "ok"},
      {[](auto& e) { e.surface = "web"; }, {}, "analytics event shape is invalid"},
      {[](auto& e) { e.properties = json::Value::array(); }, {}, "analytics event shape is invalid"},
      {[](auto& e) { e.properties = "x"; }, {}, "analytics event shape is invalid"},
      {[](auto& e) { e.properties = nullptr; }, {}, "analytics event shape is invalid"},
      {[](auto& e) { e.properties = json::Value::object(); }, scripted_reply(200, "true"), "ok"},
      {[](auto&) {}, scripted_reply(200, ""),
       "analytics receipt is invalid: EOF while parsing a value at line 1 column 0"},
      {[](auto&) {}, scripted_reply(200, "accepted"),
       "analytics receipt is invalid: expected value at line 1 column 1"},
      {[](auto&) {}, scripted_reply(403, "{}"), "analytics event was rejected: HTTP 403 Forbidden"},
  };
  for (const auto& c : cases) {
    AnalyticsEvent e = event();
    c.change(e);
    const std::size_t before = server.requests().size();
    if (c.expected == "ok" || c.expected.starts_with("analytics receipt") ||
        c.expected.starts_with("analytics event was"))
      server.script(c.reply);
    EXPECT_EQ(analytics(e), c.expected) << e.idempotency_key << " " << e.surface;
    if (c.expected == "ok") {
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), before + 1);
      const auto& request = requests.back();
      EXPECT_EQ(request.path, "/v1/analytics/events");
      EXPECT_EQ(
          request.body, R"({"event_name":"view_opened","idempotency_key":")" + e.idempotency_key +
                            R"(","properties":)" + e.properties.dump() + R"(,"surface":"desktop"})"
      );
    }
  }
}

TEST(ManagedIdentityCheck, TransportStatusAndBody) {
  testing::TempDir dir("tovrin-managed-tls");
  const testing::TestCertificates certs = testing::make_test_certificates(dir.path());
  FakeHttpServer server(
      scripted_reply(200, R"({"workspace_id":"ws-1","plan":"pro"})"),
      std::make_pair(certs.cert_file.string(), certs.key_file.string())
  );
  const Url base = *validate_managed_service_url(server.origin());

  const auto untrusted = check_managed_identity(*http::Client::create(), base, kToken, http::TimeLimits::whole(5s));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("managed identity check failed: ")) << untrusted.error();

  const http::Client client = *http::Client::create({.ca_file = certs.ca_file});
  EXPECT_EQ(check_managed_identity(client, base, kToken, http::TimeLimits::whole(5s))->workspace_id, "ws-1");
  const std::size_t seen = server.requests().size();
  const auto newline = check_managed_identity(client, base, "tok\nX-Evil: 1", http::TimeLimits::whole(5s));
  ASSERT_FALSE(newline);
  EXPECT_TRUE(newline.error().starts_with("managed identity check failed: ")) << newline.error();
  EXPECT_EQ(newline.error().find("Evil"), std::string::npos) << newline.error();
  EXPECT_EQ(server.requests().size(), seen);

  server.script(scripted_reply(200, R"({"workspace":"ws-1"})"));
  EXPECT_EQ(
      check_managed_identity(client, base, kToken, http::TimeLimits::whole(5s)).error(),
      "managed identity response is invalid: missing field `workspace_id` at line 1 column 20"
  );
  server.script(scripted_reply(200, R"({"workspace_id":5})"));
  EXPECT_EQ(
      check_managed_identity(client, base, kToken, http::TimeLimits::whole(5s)).error(),
      "managed identity response is invalid: invalid type: integer `5`, expected a string at line 1 column 17"
  );
  server.script(scripted_reply(401, "{}"));
  EXPECT_EQ(
      check_managed_identity(client, base, kToken, http::TimeLimits::whole(5s)).error(),
      "managed identity was rejected: HTTP 401 Unauthorized"
  );
}

}  // namespace
}  // namespace tovrin::managed

namespace tovrin::managed {
namespace {

// The stateful fake as later callers will use it: a session token names its
// workspace, and the commands reach it under its /api base.
TEST(ManagedFakeService, CommandsAgainstTheService) {
  testing::FakeManagedService service;
  service.add_session(kToken, "ws-42");
  MemorySecretStore secrets;
  ASSERT_TRUE(secrets.save(kConnectorSecretService, kConnector, kToken));
  const ServiceAccess access;
  const auto receipt = submit_managed_support_ticket(
      secrets, access, {service.base_url(), kConnector, "product", "Export", "Please add CSV"}
  );
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(
      json::to_text(*receipt),
      R"({"id":"T-1","category":"product","subject":"Export","status":"open","createdAt":"2026-12-14T10:00:00Z"})"
  );
  EXPECT_TRUE(record_managed_analytics_event(
      secrets, access, {service.base_url(), kConnector, "0123456789abcdef", "opened", "desktop", json::Value::object()}
  ));
  const http::Client client = *http::Client::create();
  const Url base = *validate_managed_service_url(service.base_url());
  EXPECT_EQ(check_managed_identity(client, base, kToken, http::TimeLimits::whole(5s))->workspace_id, "ws-42");
  EXPECT_EQ(
      check_managed_identity(client, base, "other-token", http::TimeLimits::whole(5s)).error(),
      "managed identity was rejected: HTTP 401 Unauthorized"
  );
}

}  // namespace
}  // namespace tovrin::managed
