// The real tovrin-bridge over HTTP on a free loopback port.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "harness/bridge_fixture.h"
#include "common/random.h"

namespace tovrin::testing {
namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

class BridgeHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { bridge_ = Bridge::start(); }
  int port() const { return bridge_->port(); }
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeHttpTest, InvalidInputIs422AndUsesNoNumber) {
  struct Row {
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::string> location;
  };
  const std::string text20001 = repeat("a", 20001);
  const std::vector<Row> rows = {
      {"POST", "/api/v1/events", R"({"text":"x"})", {"body", "type"}},
      {"POST", "/api/v1/events", R"({"type":"transcript"})", {"body", "text"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":""})", {"body", "text"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":")" + text20001 + R"("})", {"body", "text"}},
      {"POST", "/api/v1/events", R"({"type":"shout","text":"x"})", {"body", "type"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":"x","speaker":"robot"})", {"body", "speaker"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":"x","confidence":1.01})", {"body", "confidence"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":"x","confidence":-1})", {"body", "confidence"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":"x","metadata":"m"})", {"body", "metadata"}},
      {"POST",
       "/api/v1/events",
       R"({"type":"transcript","text":"x","metadata":{"p":")" + repeat("m", 65529) + R"("}})",
       {"body", "metadata"}},
      {"POST",
       "/api/v1/events",
       R"({"type":"transcript","text":"x","metadata":{"p":")" + repeat("m", 1000000) + R"("}})",
       {"body", "metadata"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":"x","occurred_at":"soon"})", {"body", "occurred_at"}},
      {"POST", "/api/v1/events", R"({"type":"transcript","text":)", {"body"}},
      {"POST", "/api/v1/events", "", {"body"}},
      {"POST", "/api/v1/events", "[1]", {"body"}},
      {"POST", "/api/v1/events", "{\"type\":\"transcript\",\"text\":\"\xff\"}", {"body"}},
      {"POST", "/api/v1/sessions", R"({"title":7})", {"body", "title"}},
      {"POST", "/api/v1/sessions", R"({"session_id":null})", {"body", "session_id"}},
      {"POST", "/api/v1/sessions", R"({"title":")" + repeat("t", 19984) + R"("})", {"body", "title"}},
      // Few enough characters, but the session's metadata would hold them
      // as 6-byte escapes.
      {"POST", "/api/v1/sessions", R"({"title":")" + repeat("\\u0001", 19983) + R"("})", {"body", "title"}},
      {"POST", "/api/v1/sessions", "not json", {"body"}},
      {"GET", "/api/v1/events?after=-1", "", {"query", "after"}},
      {"GET", "/api/v1/events?after=x", "", {"query", "after"}},
      {"GET", "/api/v1/events?limit=0", "", {"query", "limit"}},
      {"GET", "/api/v1/events?limit=1001", "", {"query", "limit"}},
      {"GET", "/api/v1/events?limit=2.5", "", {"query", "limit"}},
      {"GET", "/api/v1/events?after=99999999999999999999", "", {"query", "after"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target + " " + row.body.substr(0, 80));
    const HttpAnswer answer =
        row.method == "POST" ? post_json(port(), row.target, row.body) : http(port(), row.method, row.target);
    ASSERT_EQ(answer.status, 422) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    const json report = json::parse(answer.body);
    const json& problem = report.at("detail").at(0);
    EXPECT_EQ(problem.at("loc"), json(row.location)) << answer.body;
    EXPECT_FALSE(problem.at("msg").get<std::string>().empty());
    if (row.location == std::vector<std::string>{"body", "metadata"} && row.body.size() > 65536) {
      EXPECT_EQ(
          answer.body, R"({"detail":[{"loc":["body","metadata"],"msg":"metadata must be at most 65536 bytes"}]})"
      );
    }
  }
  EXPECT_EQ(bridge_->latest_sequence(), 0);

  // The edges that are still valid.
  for (const std::string& body :
       {R"({"type":"transcript","text":")" + repeat("a", 20000) + R"("})",
        R"({"type":"transcript","text":")" + repeat("ü", 20000) + R"("})",
        std::string(R"({"type":"transcript","text":"x","confidence":0})"),
        std::string(R"({"type":"transcript","text":"x","confidence":1})"),
        R"({"type":"transcript","text":"x","metadata":{"p":")" + repeat("m", 65528) + R"("}})"}) {
    EXPECT_EQ(post_json(port(), "/api/v1/events", body).status, 200) << body.substr(0, 80);
  }
  EXPECT_EQ(post_json(port(), "/api/v1/sessions", R"({"title":")" + repeat("t", 19983) + R"("})").status, 200);
  EXPECT_EQ(http(port(), "GET", "/api/v1/events?limit=1000").status, 200);
  EXPECT_EQ(bridge_->latest_sequence(), 6);
}

TEST_F(BridgeHttpTest, CrossOriginAndPostGuards) {
  const std::string self = "127.0.0.1:" + std::to_string(port());
  const std::string event = R"({"type":"permission","text":"microphone:enabled"})";
  struct Row {
    std::string name;
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    int status;
    std::string allow_origin;  // the grant expected, "" for none
  };
  auto preflight = [](std::string origin, std::string method = "POST") {
    return HeaderList{
        {"Origin", std::move(origin)},
        {"Access-Control-Request-Method", std::move(method)},
        {"Access-Control-Request-Headers", "content-type"}};
  };
  auto json_from = [](std::string origin) {
    return HeaderList{{"Origin", std::move(origin)}, {"Content-Type", "application/json"}};
  };
  const std::vector<Row> rows = {
      {"preflight localhost", "OPTIONS", "/api/v1/events", preflight("http://localhost:18765"), "", 200,
       "http://localhost:18765"},
      {"preflight loopback", "OPTIONS", "/api/v1/sessions", preflight("http://127.0.0.1:18765"), "", 200,
       "http://127.0.0.1:18765"},
      {"preflight desktop", "OPTIONS", "/api/v1/events", preflight("tovrin://localhost"), "", 200,
       "tovrin://localhost"},
      {"preflight other site", "OPTIONS", "/api/v1/events", preflight("https://example.com"), "", 400, ""},
      {"preflight other port", "OPTIONS", "/api/v1/events", preflight("http://localhost:18766"), "", 400, ""},
      {"preflight https loopback", "OPTIONS", "/api/v1/events", preflight("https://127.0.0.1:18765"), "", 400, ""},
      {"preflight DELETE", "OPTIONS", "/api/v1/events", preflight("tovrin://localhost", "DELETE"), "", 400, ""},
      {"GET granted", "GET", "/api/v1/events", {{"Origin", "tovrin://localhost"}}, "", 200, "tovrin://localhost"},
      {"GET other site", "GET", "/api/v1/events", {{"Origin", "https://example.com"}}, "", 200, ""},
      {"POST granted", "POST", "/api/v1/events", json_from("http://localhost:18765"), event, 200,
       "http://localhost:18765"},
      {"POST own page", "POST", "/api/v1/events", json_from("http://" + self), event, 200, ""},
      {"POST other site", "POST", "/api/v1/events", json_from("https://example.com"), event, 403, ""},
      {"POST null origin", "POST", "/api/v1/events", json_from("null"), event, 403, ""},
      {"POST session other site", "POST", "/api/v1/sessions", json_from("http://evil.test"), "{}", 403, ""},
      {"POST text/plain", "POST", "/api/v1/events", {{"Content-Type", "text/plain"}}, event, 415, ""},
      {"POST form", "POST", "/api/v1/events", {{"Content-Type", "application/x-www-form-urlencoded"}}, event, 415, ""},
      {"POST no type", "POST", "/api/v1/events", {}, event, 415, ""},
      {"POST json with charset",
       "POST",
       "/api/v1/events",
       {{"Content-Type", "Application/JSON; charset=utf-8"}},
       event,
       200,
       ""},
      {"Host of another name",
       "GET",
       "/api/v1/health",
       {{"Host", "attacker.example:" + std::to_string(port())}},
       "",
       400,
       ""},
      {"Host of another port", "GET", "/api/v1/health", {{"Host", "127.0.0.1:1"}}, "", 400, ""},
      {"Host without port", "GET", "/api/v1/health", {{"Host", "127.0.0.1"}}, "", 400, ""},
      {"Host localhost", "GET", "/api/v1/health", {{"Host", "localhost:" + std::to_string(port())}}, "", 200, ""},
      {"POST with foreign Host",
       "POST",
       "/api/v1/events",
       {{"Host", "rebound.example:" + std::to_string(port())}, {"Content-Type", "application/json"}},
       event,
       400,
       ""},
      {"body over 1 MiB",
       "POST",
       "/api/v1/events",
       {{"Content-Type", "application/json"}},
       repeat(" ", (1 << 20) + 1),
       413,
       ""},
      {"unknown path", "GET", "/api/v2/health", {}, "", 404, ""},
      {"DELETE events", "DELETE", "/api/v1/events", {}, "", 405, ""},
      {"PUT events", "PUT", "/api/v1/events", {{"Content-Type", "application/json"}}, event, 405, ""},
      {"GET sessions", "GET", "/api/v1/sessions", {}, "", 405, ""},
      {"POST health", "POST", "/api/v1/health", {{"Content-Type", "application/json"}}, "{}", 405, ""},
      {"OPTIONS without preflight", "OPTIONS", "/api/v1/events", {}, "", 405, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpAnswer answer = http(port(), row.method, row.target, row.headers, row.body);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_EQ(answer.header("access-control-allow-origin"), row.allow_origin);
    if (row.status == 200 && row.method == "OPTIONS") {
      EXPECT_EQ(answer.header("access-control-allow-methods"), "GET, POST");
      EXPECT_EQ(answer.header("access-control-allow-headers"), "content-type");
    }
  }
  // Only the three accepted posts were numbered.
  EXPECT_EQ(bridge_->latest_sequence(), 3);
  EXPECT_EQ(json::parse(http(port(), "GET", "/api/v1/sessions").body).at("detail"), "Method Not Allowed");
  EXPECT_EQ(json::parse(http(port(), "GET", "/nowhere").body).at("detail"), "Not Found");

  // No Host at all, and two of them.
  EXPECT_NE(
      raw_exchange(port(), "GET /api/v1/health HTTP/1.1\r\nConnection: close\r\n\r\n").find(" 400 "), std::string::npos
  );
  EXPECT_NE(
      raw_exchange(
          port(), "GET /api/v1/health HTTP/1.1\r\nHost: " + self + "\r\nHost: " + self + "\r\nConnection: close\r\n\r\n"
      )
          .find(" 400 "),
      std::string::npos
  );
}

// A refused post must not leave its body on the connection, where it would be
// read as a second request that passes every guard.
TEST_F(BridgeHttpTest, RefusedPostBodyIsNeverReadAsARequest) {
  const std::string self = "127.0.0.1:" + std::to_string(port());
  const std::string event = R"({"type":"action_request","text":"click"})";
  const std::string smuggled = "POST /api/v1/events HTTP/1.1\r\nHost: " + self +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(event.size()) +
                               "\r\nConnection: close\r\n\r\n" + event;
  for (const std::string& guard :
       {std::string("Origin: https://example.com\r\nContent-Type: application/json"),
        std::string("Content-Type: text/plain"), std::string("Content-Type: application/json\r\nX-Why: wrong path")}) {
    SCOPED_TRACE(guard);
    const std::string target = guard.find("wrong path") != std::string::npos ? "/api/v1/health" : "/api/v1/events";
    const std::string answer = raw_exchange(
        port(),
        "POST " + target + " HTTP/1.1\r\nHost: " + self + "\r\n" + guard +
            "\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
        std::chrono::milliseconds(500)
    );
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_EQ(bridge_->latest_sequence(), 0);
  }
}

TEST_F(BridgeHttpTest, InstantsFarFrom1970KeepTheirDateAndOnesWithoutAUtcYearAreRefused) {
  const HttpAnswer far = post_json(
      port(), "/api/v1/events", R"({"type":"transcript","text":"later","occurred_at":"2826-03-01T09:30:00+05:30"})"
  );
  ASSERT_EQ(far.status, 200) << far.body;
  EXPECT_EQ(json::parse(far.body).at("occurred_at"), "2826-03-01T04:00:00+00:00");
  const HttpAnswer beyond =
      post_json(port(), "/api/v1/events", R"({"type":"transcript","text":"x","occurred_at":"9999-12-31T23:59:60Z"})");
  EXPECT_EQ(beyond.status, 422) << beyond.body;
  EXPECT_EQ(bridge_->latest_sequence(), 1);
}

TEST_F(BridgeHttpTest, NumbersEveryEventOnceAndKeepsTheNewest5000) {
  const json health = json::parse(http(port(), "GET", "/api/v1/health").body);
  EXPECT_EQ(health, json::parse(R"({"status":"ok","api_version":"1","latest_sequence":0})"));

  const HttpAnswer first = post_json(
      port(), "/api/v1/events",
      R"({"type":"transcript","text":"hello","id":"mine","sequence":99,)"
      R"("speaker":"interviewer","occurred_at":"2026-01-02T03:04:05+02:00"})"
  );
  ASSERT_EQ(first.status, 200) << first.body;
  const json event = json::parse(first.body);
  EXPECT_EQ(event.at("sequence"), 1);
  EXPECT_NE(event.at("id"), "mine");
  EXPECT_TRUE(random::is_uuid(event.at("id").get<std::string>()));
  EXPECT_EQ(event.at("occurred_at"), "2026-01-02T01:04:05+00:00");
  EXPECT_EQ(event.at("speaker"), "interviewer");

  const HttpAnswer session = post_json(port(), "/api/v1/sessions", "{}");
  ASSERT_EQ(session.status, 200) << session.body;
  const json opened = json::parse(session.body);
  EXPECT_EQ(opened.at("type"), "session");
  EXPECT_EQ(opened.at("sequence"), 2);
  EXPECT_EQ(opened.at("speaker"), "system");
  EXPECT_EQ(opened.at("text"), "Session started: Interview");
  EXPECT_EQ(opened.at("metadata"), json::parse(R"({"title":"Interview"})"));
  EXPECT_TRUE(random::is_uuid(opened.at("session_id").get<std::string>()));
  const json named = json::parse(post_json(port(), "/api/v1/sessions", R"({"session_id":"s1","title":"Panel"})").body);
  EXPECT_EQ(named.at("session_id"), "s1");
  EXPECT_EQ(named.at("text"), "Session started: Panel");

  // Producers at the same moment: every answer a different number, all of
  // them together exactly 4..5001.
  constexpr int kProducers = 4;
  constexpr int kTotal = 5001;
  std::atomic<int> next{4};
  std::vector<std::vector<long long>> numbers(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      httplib::Client client("127.0.0.1", port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(std::chrono::seconds(60));
      while (next++ <= kTotal) {
        auto answer = client.Post("/api/v1/events", R"({"type":"transcript","text":"load"})", "application/json");
        if (!answer || answer->status != 200) return;
        numbers[p].push_back(json::parse(answer->body).at("sequence").get<long long>());
      }
    });
  for (auto& producer : producers) producer.join();
  std::set<long long> all;
  for (const auto& list : numbers) all.insert(list.begin(), list.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kTotal - 3));
  EXPECT_EQ(*all.begin(), 4);
  EXPECT_EQ(*all.rbegin(), kTotal);

  struct Row {
    std::string query;
    long long first;  // 0: no events
    std::size_t count;
  };
  const std::vector<Row> rows = {
      {"", 2, 200},
      {"?after=0", 2, 200},
      {"?after=0&limit=1000", 2, 1000},
      {"?after=1&limit=1", 2, 1},
      {"?after=4990", 4991, 11},
      {"?after=4999&limit=1", 5000, 1},
      {"?after=5001", 0, 0},
      {"?after=123456789", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    const HttpAnswer answer = http(port(), "GET", "/api/v1/events" + row.query);
    ASSERT_EQ(answer.status, 200);
    const json batch = json::parse(answer.body);
    EXPECT_EQ(batch.at("api_version"), "1");
    EXPECT_EQ(batch.at("latest_sequence"), kTotal);
    const json& events = batch.at("events");
    ASSERT_EQ(events.size(), row.count);
    for (std::size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(events[i].at("sequence"), row.first + static_cast<long long>(i));
  }

  // Paging through the whole store sees each kept event once, ids unique.
  std::set<std::string> ids;
  long long after = 0;
  long long expected = 2;
  for (int page = 0; page < 10; ++page) {
    const json batch =
        json::parse(http(port(), "GET", "/api/v1/events?limit=1000&after=" + std::to_string(after)).body);
    for (const json& e : batch.at("events")) {
      EXPECT_EQ(e.at("sequence"), expected++);
      ids.insert(e.at("id").get<std::string>());
      after = e.at("sequence").get<long long>();
    }
  }
  EXPECT_EQ(expected, kTotal + 1);
  EXPECT_EQ(ids.size(), 5000u);
}

TEST_F(BridgeHttpTest, ScreenshotsStayInsideTheirFolder) {
  struct Row {
    std::string name;
    int status;
    std::string body;  // the file or the detail
  };
  const std::vector<Row> rows = {
      {"shot.png", 200, "PNG-BYTES"},
      {"..", 404, "Screenshot not found"},
      {"%2E%2E", 404, "Screenshot not found"},
      {".", 400, "Invalid screenshot name"},
      {"folder%2Finner.png", 400, "Invalid screenshot name"},
      {"../secret.png", 400, "Invalid screenshot name"},
      {"outside.png", 404, "Screenshot not found"},
      {"folder", 404, "Screenshot not found"},
      {"missing.png", 404, "Screenshot not found"},
      {"nul%00.png", 404, "Screenshot not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpAnswer answer = http(port(), "GET", "/api/v1/screenshots/" + row.name);
    EXPECT_EQ(answer.status, row.status);
    if (row.status == 200) {
      EXPECT_EQ(answer.header("content-type"), "image/png");
      EXPECT_EQ(answer.body, row.body);
    } else {
      EXPECT_EQ(json::parse(answer.body).at("detail"), row.body);
    }
  }
}

TEST_F(BridgeHttpTest, ServesThePageFilesAndNothingBesideThem) {
  struct Row {
    std::string target;
    int status;
    std::string type;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>fixture</title>"},
      {"/sw.js", 200, "application/javascript", "// service worker fixture"},
      {"/assets/app.js", 200, "application/javascript", "console.log('fixture');"},
      {"/assets/styles.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/assets/manifest.webmanifest", 200, "application/manifest+json", "{\"name\":\"fixture\"}"},
      {"/assets/nested/deep.txt", 200, "text/plain; charset=utf-8", "deep"},
      {"/assets/inside.js", 200, "application/javascript", "console.log('fixture');"},
      {"/assets/outside.txt", 404, "", ""},
      {"/assets/../secret.txt", 404, "", ""},
      {"/assets/%2e%2e/secret.txt", 404, "", ""},
      {"/assets/nested/../../secret.txt", 404, "", ""},
      {"/assets//etc/passwd", 404, "", ""},
      {"/assets/nested", 404, "", ""},
      {"/assets/nested/", 404, "", ""},
      {"/assets/", 404, "", ""},
      {"/index.html", 404, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const HttpAnswer answer = http(port(), "GET", row.target);
    EXPECT_EQ(answer.status, row.status);
    if (row.status == 200) {
      EXPECT_EQ(answer.header("content-type"), row.type);
      EXPECT_EQ(answer.body, row.body);
    } else {
      EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    }
  }
  std::filesystem::remove(bridge_->root() / "bin" / "ui" / "index.html");
  EXPECT_EQ(http(port(), "GET", "/").status, 404);
}

TEST(BridgeProgramTest, SecondBridgeOnTheSamePortFailsAtStart) {
  auto bridge = Bridge::start();
  const auto dir = make_temp_dir("tovrin-bridge-second");
  Child second(built_bridge(), {"--port", std::to_string(bridge->port())}, {{"TOVRIN_OWNER_PID", ""}}, dir);
  const auto exit = second.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_NE(exit->status, 0);
  EXPECT_NE(second.err().find("Address already in use"), std::string::npos) << second.err();
  EXPECT_EQ(http(bridge->port(), "GET", "/api/v1/health").status, 200);
  std::filesystem::remove_all(dir);
}

TEST(BridgeProgramTest, OptionErrorsEndWithStatus2) {
  const auto dir = make_temp_dir("tovrin-bridge-options");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--port", "abc"}, {"--port", "70000"}, {"--bogus"}, {"--port"}}) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    Child child(built_bridge(), args, {{"TOVRIN_OWNER_PID", ""}}, dir);
    const auto exit = child.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, 2);
    EXPECT_NE(child.err().find("--port"), std::string::npos) << child.err();
  }
  std::filesystem::remove_all(dir);
}

TEST(BridgeProgramTest, InterruptEndsQuietlyWithStatus0AndRequestsAreLogged) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    auto bridge = Bridge::start();
    http(bridge->port(), "GET", "/api/v1/events?after=0");
    bridge->child().signal(signal_number);
    const auto exit = bridge->child().wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->status, 0);
    EXPECT_NE(bridge->child().out().find("\"GET /api/v1/events?after=0 HTTP/1.1\" 200"), std::string::npos)
        << bridge->child().out();
  }
}

// Access-log checks: kept-alive clients on several connections at once, each
// request with a target of its own, half of them posts; some targets are long
// and full of bytes the log escapes, so that their line is longer than a pipe
// takes in one piece.
struct LoggedLoad {
  static constexpr int kConnections = 8;
  static constexpr int kRequests = 40;

  static std::string target(int connection, int request, bool long_lines) {
    std::string target = "/api/v1/events?from=" + std::to_string(connection) + "-" + std::to_string(request);
    if (long_lines && request % 5 == 0) target += "&pad=" + std::string(1500, '"');
    return target;
  }

  // The part of a line after the peer's address.
  static std::string line_for(const std::string& target, int request) {
    std::string escaped;
    for (char c : target) escaped += c == '"' ? std::string("\\x22") : std::string(1, c);
    return (request % 2 ? "\"POST " : "\"GET ") + escaped + " HTTP/1.1\" 200";
  }

  // Runs the clients; `answered(line)` is asked after each answer.
  template <class Answered>
  static void run(int port, bool long_lines, std::vector<std::string>& expected, Answered answered) {
    for (int c = 0; c < kConnections; ++c)
      for (int i = 0; i < kRequests; ++i) expected.push_back(line_for(target(c, i, long_lines), i));
    std::atomic<int> unanswered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c)
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_url_encode(false);
        client.set_read_timeout(std::chrono::seconds(30));
        for (int i = 0; i < kRequests; ++i) {
          const std::string path = target(c, i, long_lines);
          auto answer = i % 2 ? client.Post(path, R"({"type":"transcript","text":"logged"})", "application/json")
                              : client.Get(path);
          if (!answer || answer->status != 200) {
            ++unanswered;
            continue;
          }
          answered(c, i, expected[static_cast<std::size_t>(c * kRequests + i)]);
        }
      });
    for (auto& client : clients) client.join();
    EXPECT_EQ(unanswered.load(), 0);
  }

  // Every expected line exactly once, every line whole and of the access
  // form; the banner and the probes that waited for the bridge aside.
  static void expect_each_once(const std::string& out, const std::vector<std::string>& expected) {
    std::map<std::string, int> seen;
    std::size_t access_lines = 0;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.find("listening on") != std::string::npos || line.find("/api/v1/health") != std::string::npos) continue;
      ++access_lines;
      const std::size_t quote = line.find('"');
      ASSERT_TRUE(line.starts_with("INFO:     127.0.0.1:") && quote != std::string::npos) << line.substr(0, 200);
      ++seen[line.substr(quote)];
    }
    EXPECT_EQ(access_lines, expected.size());
    for (const auto& line : expected) EXPECT_EQ(seen[line], 1) << line.substr(0, 200);
  }
};

// A request's line is on the output before its answer arrives (so a bridge
// killed outright loses no answered request's line), and after a stop every
// request has exactly one line.
TEST(BridgeProgramTest, EveryRequestHasOneWholeLineWrittenBeforeItsAnswer) {
  auto bridge = Bridge::start();
  std::vector<std::string> expected;
  std::atomic<int> answered_but_unlogged{0};
  LoggedLoad::run(bridge->port(), false, expected, [&](int, int request, const std::string& line) {
    // Every fourth answer: reading the output costs more than a request.
    if (request % 4 == 3 && bridge->child().out().find(line) == std::string::npos) ++answered_but_unlogged;
  });
  EXPECT_EQ(answered_but_unlogged.load(), 0);

  bridge->child().signal(SIGTERM);
  const auto exit = bridge->child().wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
  LoggedLoad::expect_each_once(bridge->child().out(), expected);
}

// The desktop reads the output through a pipe. Read slowly, the pipe is full
// again and again while lines longer than it takes in one piece go out beside
// short ones from other connections: no line is cut into by another.
TEST(BridgeProgramTest, LinesThroughASlowlyReadPipeStayWhole) {
  const int port = free_loopback_port();
  Child bridge(
      {built_bridge().string(), "--host", "127.0.0.1", "--port", std::to_string(port)},
      ChildOptions{.environment = {{"TOVRIN_OWNER_PID", ""}}, .pipe_stdout = true}
  );
  const proc::UniqueFd log = bridge.take_stdout();
  std::string out;
  std::thread reader([&out, fd = log.get()] {
    char piece[512];
    ssize_t n = 0;
    while ((n = ::read(fd, piece, sizeof piece)) > 0) {
      out.append(piece, static_cast<std::size_t>(n));
      // Slower than the bridge writes, so that the pipe fills.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (http(port, "GET", "/api/v1/health").status != 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<std::string> expected;
  LoggedLoad::run(port, true, expected, [](int, int, const std::string&) {});
  bridge.signal(SIGTERM);
  const auto exit = bridge.wait_for(std::chrono::seconds(30));
  reader.join();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
  LoggedLoad::expect_each_once(out, expected);
}

}  // namespace
}  // namespace tovrin::testing
