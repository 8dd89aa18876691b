// The HTTP client against scripted servers on loopback: what goes on the
// wire, what is refused before anything is sent, the time limit, the body
// cap, redirects and TLS verification.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/http/client.h"
#include "common/http/status.h"
#include "harness/child.h"
#include "harness/fake_http_server.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"

namespace tovrin::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::scripted_reply;
using testing::ScriptedReply;

Url url_of(const std::string& text) {
  auto url = parse_url(text);
  if (!url) throw std::runtime_error(url.error());
  return *url;
}

Client make_client(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttpServer server{scripted_reply(200, R"({"ok":true})")};
  Client client = make_client();

  Request request(const std::string& path = "/v1/thing") {
    Request r;
    r.url = url_of(server.origin() + path);
    r.limits = TimeLimits::whole(30s);
    return r;
  }
};

TEST_F(HttpClientTest, SendsMethodHeadersTokenAndBodyAndReadsTheAnswer) {
  ScriptedReply scripted = scripted_reply(201, "créé");
  scripted.headers = {{"X-Trace", "abc"}};
  server.script(scripted);
  Request r = request("/v1/items?x=1");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/json"}};
  r.bearer_token = "s3cret-token";
  r.body = std::string(4000, 'b');  // big enough that libcurl would ask for 100-continue

  auto answer = client.send(r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "créé");
  EXPECT_EQ(answer->header("x-trace"), "abc");
  EXPECT_EQ(answer->header("X-TRACE"), "abc");
  EXPECT_FALSE(answer->header("x-missing"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/items");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer s3cret-token");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].header("expect"));
  EXPECT_EQ(seen[0].body, std::string(4000, 'b'));
}

TEST_F(HttpClientTest, MethodsWithAndWithoutBodies) {
  for (const char* method : {"GET", "PUT", "PATCH", "DELETE"}) {
    Request r = request();
    r.method = method;
    if (std::string(method) != "GET") r.body = std::string("{}");
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << method << ": " << answer.error().message;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].method, "PATCH");
  EXPECT_EQ(seen[3].method, "DELETE");
  // One connection serves them all.
  EXPECT_EQ(seen[0].remote_port, seen[3].remote_port);
}

// The desktop shares one client between its worker threads; the connection
// cache they share is locked by the client.
TEST_F(HttpClientTest, OneClientServesManyThreads) {
  std::vector<std::thread> workers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (auto answer = client.send(request()); answer && answer->status == 200) ++answered;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(answered, 100);
  EXPECT_EQ(server.requests().size(), 100u);
}

TEST_F(HttpClientTest, RefusesUnsendableRequestsBeforeConnecting) {
  struct Case {
    const char* name;
    void (*shape)(Request&);
    const char* message;
  };
  const Case cases[] = {
      {"line feed in token", [](Request& r) { r.bearer_token = "abc\nX-Injected: 1"; },
       "bearer token holds a character a header may not carry"},
      {"carriage return in token", [](Request& r) { r.bearer_token = "abc\r"; },
       "bearer token holds a character a header may not carry"},
      {"NUL in token", [](Request& r) { r.bearer_token = std::string("ab\0c", 4); },
       "bearer token holds a character a header may not carry"},
      {"CR LF in a header value",
       [](Request& r) {
         r.headers = {{"X-Note", "a\r\nHost: evil.example"}};
       },
       "header X-Note holds a character a header may not carry"},
      {"header name with a space",
       [](Request& r) {
         r.headers = {{"X Note", "a"}};
       },
       "header name is not valid"},
      {"authorization as a plain header",
       [](Request& r) {
         r.headers = {{"Authorization", "Bearer x"}};
       },
       "the authorization header is sent only as a bearer token"},
      {"token with redirects",
       [](Request& r) {
         r.bearer_token = "t";
         r.max_redirects = 2;
       },
       "a request carrying a bearer token follows no redirect"},
      {"GET with a body", [](Request& r) { r.body = std::string("x"); }, "a GET request carries no body"},
      {"unknown method", [](Request& r) { r.method = "TRACE"; }, "HTTP method TRACE is not supported"},
      {"other scheme", [](Request& r) { r.url = url_of("ftp://127.0.0.1/x"); }, "URL scheme ftp is not supported"},
  };
  for (const auto& c : cases) {
    Request r = request();
    c.shape(r);
    auto answer = client.send(r);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().kind, FailureKind::refused) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
    EXPECT_EQ(answer.error().message.find("abc"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ErrorStatusesAndRedirectsAreAnswersNotFailures) {
  ScriptedReply moved = scripted_reply(302, "moved");
  moved.headers = {{"Location", server.origin() + "/elsewhere"}};
  server.script(scripted_reply(401, R"({"error":"no"})"));
  server.script(scripted_reply(500, "boom"));
  server.script(moved);
  for (int expected : {401, 500, 302}) {
    Request r = request();
    r.bearer_token = "t";
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, expected);
  }
  EXPECT_EQ(server.requests().size(), 3u);  // the 302 was not followed
}

// On a loaded machine the headers can reach the client after a limit meant
// to leave them ample time (whole seconds here). Such a try shows nothing of
// how time running out inside the body is worded, so the exchange is tried
// again with a limit three times as long; `attempt` sends it with the limit
// it is given.
std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

template <class Attempt>
auto with_headers_in_time(std::chrono::milliseconds limit, Attempt attempt) {
  auto answer = attempt(limit);
  for (int tries = 1; tries < 3; ++tries) {
    if (answer || answer.error().message != "no answer within " + seconds_text(limit)) break;
    limit *= 3;
    answer = attempt(limit);
  }
  return std::pair{answer, limit};
}

// One limit, two wordings: time that runs out before the headers is no
// answer; time that runs out inside the body is an incomplete answer.
TEST_F(HttpClientTest, TheLimitSaysWhereTheTimeRanOut) {
  server.script(scripted_reply(200, "never in time", ScriptedReply::Stall::before_headers));
  Request r = request();
  r.limits = TimeLimits::whole(200ms);
  auto answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::transport);
  EXPECT_EQ(answer.error().message, "no answer within 200 ms");

  // The headers come at once, the body never.
  auto [in_body, limit] = with_headers_in_time(3s, [&](std::chrono::milliseconds tried) {
    server.script(scripted_reply(200, std::string(64, 'x'), ScriptedReply::Stall::inside_body));
    r.limits = TimeLimits::whole(tried);
    return client.send(r);
  });
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error().kind, FailureKind::reading);
  EXPECT_EQ(in_body.error().message, "the answer body was not complete within " + seconds_text(limit));
}

// The limit covers the whole exchange: headers at 0.8 of it and the body
// 0.8 later is an answer that took 1.6 times the limit, and fails.
TEST_F(HttpClientTest, OneDeadlineCoversHeadersAndBody) {
  auto [answer, limit] = with_headers_in_time(5s, [&](std::chrono::milliseconds tried) {
    ScriptedReply slow = scripted_reply(200, R"({"late":true})");
    slow.pause_before_headers = tried * 4 / 5;
    slow.pause_before_body = tried * 4 / 5;
    server.script(slow);
    Request r = request();
    r.limits = TimeLimits::whole(tried);
    return client.send(r);
  });
  ASSERT_FALSE(answer) << answer->body;
  EXPECT_EQ(answer.error().kind, FailureKind::reading);
  EXPECT_EQ(answer.error().message, "the answer body was not complete within " + seconds_text(limit));
  server.release();
}

TEST_F(HttpClientTest, BodiesAreCappedAndMustBeText) {
  struct Case {
    std::string body;
    std::size_t cap;
    bool text;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {std::string(1000, 'a'), 1000, true, std::nullopt},
      {std::string(1000, 'a'), 999, true, "the answer body exceeds 999 bytes"},
      {"caf\xC3", 1000, true, "the answer body is not valid UTF-8"},
      {"caf\xC3", 1000, false, std::nullopt},
      {"", 0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    server.script(scripted_reply(200, c.body));
    Request r = request();
    r.max_body_bytes = c.cap;
    r.body_is_text = c.text;
    auto answer = client.send(r);
    if (!c.failure) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->body, c.body);
    } else {
      ASSERT_FALSE(answer) << *c.failure;
      EXPECT_EQ(answer.error().kind, FailureKind::reading);
      EXPECT_EQ(answer.error().message, *c.failure);
    }
  }
}

// A caller that wants only the status gets it however large, slow or
// unreadable the body would have been.
TEST_F(HttpClientTest, AnAnswerCanEndWithItsHeaders) {
  // One byte: the fake sends the headers and then waits before any body.
  ScriptedReply stalled = scripted_reply(404, "x", ScriptedReply::Stall::inside_body);
  stalled.headers = {{"X-Seen", "1"}};
  for (const ScriptedReply& reply :
       {scripted_reply(200, std::string(3 * 1024 * 1024, '\xff')), stalled, scripted_reply(204, "")}) {
    server.script(reply);
    Request r = request();
    r.keep_body = false;
    r.limits = TimeLimits::whole(30s);
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, reply.status);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(answer->header("x-seen").has_value(), reply.status == 404);
  }
  server.release();
}

TEST_F(HttpClientTest, NobodyListeningIsATransportFailure) {
  Request r;
  r.url = url_of("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/x");
  auto answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::transport);
  EXPECT_FALSE(answer.error().message.empty());
}

TEST_F(HttpClientTest, LoopbackIsNeverReachedThroughAProxy) {
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  ::setenv("http_proxy", dead_proxy.c_str(), 1);
  ::setenv("HTTP_PROXY", dead_proxy.c_str(), 1);
  ::setenv("ALL_PROXY", dead_proxy.c_str(), 1);
  auto answer = client.send(request());
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
}

class HttpsClientTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"tovrin-http"};
  testing::TestCertificates certs = testing::make_test_certificates(dir.path());
};

TEST_F(HttpsClientTest, PeersAreVerifiedAgainstTheGivenAuthority) {
  FakeHttpServer good(scripted_reply(200, "trusted"), std::pair{certs.cert_file.string(), certs.key_file.string()});
  FakeHttpServer stray(scripted_reply(200, "stray"), std::pair{certs.stray_cert.string(), certs.stray_key.string()});
  Client with_ca = make_client({certs.ca_file});
  Client system_store = make_client();

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Request r;
    r.url = url_of("https://" + host + ":" + std::to_string(good.port()) + "/");
    auto answer = with_ca.send(r);
    ASSERT_TRUE(answer) << host << ": " << answer.error().message;
    EXPECT_EQ(answer->body, "trusted");
  }
  struct Case {
    const Client* client;
    const FakeHttpServer* server;
  };
  for (const auto& c : {Case{&with_ca, &stray}, Case{&system_store, &good}}) {
    Request r;
    r.url = url_of(c.server->origin() + "/");
    auto answer = c.client->send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, FailureKind::transport);
  }
  EXPECT_EQ(stray.requests().size(), 0u);
}

TEST_F(HttpsClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
  FakeHttpServer target(scripted_reply(200, "arrived"), std::pair{certs.cert_file.string(), certs.key_file.string()});
  FakeHttpServer plain(scripted_reply(200, "clear text"));
  FakeHttpServer hop(scripted_reply(200, ""), std::pair{certs.cert_file.string(), certs.key_file.string()});
  auto redirect_to = [](const std::string& location) {
    ScriptedReply r = scripted_reply(302, "");
    r.headers = {{"Location", location}};
    return r;
  };
  Client client = make_client({certs.ca_file});
  Request r;
  r.url = url_of(hop.origin() + "/start");

  hop.script(redirect_to(target.origin() + "/end"));
  auto answer = client.send(r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 302);  // not asked to follow

  r.max_redirects = 1;
  hop.script(redirect_to(target.origin() + "/end"));
  answer = client.send(r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "arrived");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].path, "/end");

  hop.script(redirect_to(plain.origin() + "/"));
  answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::transport);
  EXPECT_TRUE(plain.requests().empty());

  hop.script(redirect_to(hop.origin() + "/again"));
  hop.script(redirect_to(target.origin() + "/end"));
  answer = client.send(r);  // two hops, one allowed
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, FailureKind::transport);
}

TEST(HttpStatus, StatusTexts) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

TEST(HttpLoopback, LoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080/", true},
      {"http://127.9.9.9/", true},
      {"http://127.1/", true},  // the parser writes it 127.0.0.1
      {"http://LOCALHOST/", true},
      {"http://[::1]:9/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://localhost./", false},
      {"http://128.0.0.1/", false},
      {"http://127.example/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"http://127.0.0.1:@evil.example/", false},
  };
  for (const auto& [text, loopback] : cases) EXPECT_EQ(is_loopback(url_of(text)), loopback) << text;
}

}  // namespace
}  // namespace tovrin::http
