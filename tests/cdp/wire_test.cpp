// The connection against a scripted DevTools peer (Boost.Beast on
// 127.0.0.1), for what a real browser will not do on demand: answer out of
// order, answer with errors, stay silent, or send more than the cap.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "sidecars/tovrin/cdp/connection.h"
#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tovrin::cdp::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Serves /json/version, then one WebSocket whose script gets each command.
class FakeDevTools {
 public:
  using Socket = websocket::stream<tcp::socket>;
  using Script = std::function<void(Socket&)>;

  explicit FakeDevTools(Script script) : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        serve_version();
        Socket ws(acceptor_.accept());
        ws.accept();
        script(ws);
        beast::error_code ignored;
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      } catch (const std::exception&) {
        // The client went away: nothing more to serve.
      }
    });
  }
  ~FakeDevTools() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  static json::Value next_command(Socket& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return *json::parse(beast::buffers_to_string(buffer.data()));
  }
  static void send(Socket& ws, const std::string& text) {
    ws.text(true);
    ws.write(net::buffer(text));
  }

 private:
  void serve_version() {
    tcp::socket socket = acceptor_.accept();
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    http::response<http::string_body> response{http::status::ok, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = R"({"Browser":"Fake/1","webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/fake"})";
    response.prepare_payload();
    http::write(socket, response);
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

std::string reply(std::int64_t id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"result":)" + result + "}";
}

TEST(CdpWire, RepliesFindTheirCallersAndEventsTheirSessions) {
  std::promise<void> done;
  std::shared_future<void> released = done.get_future().share();
  FakeDevTools peer([released](FakeDevTools::Socket& ws) {
    auto first = FakeDevTools::next_command(ws);
    auto second = FakeDevTools::next_command(ws);
    // Events first: one for session "s1", one for a session nobody listens to.
    FakeDevTools::send(ws, R"({"method":"Page.frameNavigated","params":{"n":1},"sessionId":"s1"})");
    FakeDevTools::send(ws, R"({"method":"Page.frameNavigated","params":{"n":2},"sessionId":"other"})");
    FakeDevTools::send(ws, R"({"method":"Target.targetCreated","params":{"n":3}})");
    // A reply nobody waits for, then both replies in the opposite order.
    FakeDevTools::send(ws, reply(999, "{}"));
    FakeDevTools::send(ws, reply(second["id"].get<std::int64_t>(), R"({"which":"second","text":"a\ud800b"})"));
    FakeDevTools::send(ws, reply(first["id"].get<std::int64_t>(), R"({"which":"first"})"));
    auto third = FakeDevTools::next_command(ws);
    FakeDevTools::send(
        ws, R"({"id":)" + std::to_string(third["id"].get<std::int64_t>()) +
                R"(,"error":{"code":-32000,"message":"No frame for given id found"}})"
    );
    FakeDevTools::next_command(ws);  // never answered
    released.wait();
  });
  // The peer is let go however the test ends.
  struct Release {
    std::promise<void>& done;
    ~Release() { done.set_value(); }
  } release{done};
  auto connection = Connection::open(peer.endpoint());
  ASSERT_TRUE(connection) << connection.error();
  std::vector<std::string> heard;
  std::mutex mutex;
  (*connection)->listen("s1", [&](std::string_view method, const json::Value& params) {
    std::lock_guard lock(mutex);
    heard.push_back(std::string(method) + json::to_json(params));
  });
  (*connection)->listen("", [&](std::string_view method, const json::Value& params) {
    std::lock_guard lock(mutex);
    heard.push_back("browser " + std::string(method) + json::to_json(params));
  });
  // Sent in this order from one thread; answered the other way round.
  std::promise<Result<json::Value>> first, second;
  (*connection)->post("A.first", json::Value::object(), "s1", [&](Result<json::Value> r) { first.set_value(r); });
  (*connection)->post("B.second", json::Value::object(), {}, [&](Result<json::Value> r) { second.set_value(r); });
  auto got_first = first.get_future().get();
  auto got_second = second.get_future().get();
  ASSERT_TRUE(got_first && got_second);
  EXPECT_EQ(json::to_json(*got_first), R"({"which":"first"})");
  EXPECT_EQ(
      json::to_json(*got_second),
      "{\"text\":\"a\xEF\xBF\xBD"
      "b\",\"which\":\"second\"}"
  );
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(
        heard, (std::vector<std::string>{R"(Page.frameNavigated{"n":1})", R"(browser Target.targetCreated{"n":3})"})
    );
  }
  auto error = (*connection)->call("C.third");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "No frame for given id found");
  auto silent = (*connection)->call("D.fourth", {}, {}, 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "D.fourth timed out after 300 ms");
  EXPECT_TRUE((*connection)->is_open());
}

TEST(CdpWire, AMessageOverTheCapClosesTheConnection) {
  FakeDevTools peer([&](FakeDevTools::Socket& ws) {
    auto command = FakeDevTools::next_command(ws);
    std::string huge = R"({"id":)" + std::to_string(command["id"].get<std::int64_t>()) + R"(,"result":{"data":")";
    huge.append(kMessageCap, 'A');
    huge += "\"}}";
    FakeDevTools::send(ws, huge);
  });
  auto connection = Connection::open(peer.endpoint());
  ASSERT_TRUE(connection) << connection.error();
  auto answer = (*connection)->call("Page.captureScreenshot", {}, {}, std::chrono::minutes(5));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("browser connection closed", 0), 0u) << answer.error();
  EXPECT_FALSE((*connection)->is_open());
  auto later = (*connection)->call("Page.enable");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), answer.error());
}

}  // namespace
}  // namespace tovrin::cdp::testing
