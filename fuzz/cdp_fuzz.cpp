// DevTools messages as the browser sends them, over a real WebSocket on
// 127.0.0.1: a scripted peer answers each command by first sending the
// input's messages (separated by NUL bytes; only UTF-8 ones, as a browser
// sends text frames) and then the command's reply. Whatever the messages:
// the connection stays open, the command is answered (by its reply or by a
// message carrying its id), and listeners get their events. The surrogate
// repair keeps every document that already parses as it is, and is its own
// fixed point.

#include <pthread.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sidecars/tovrin/cdp/connection.h"
#include "common/json/reader.h"
#include "common/text.h"
#include "fuzz/fuzz_check.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace cdp = tovrin::cdp;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class Peer {
 public:
  Peer() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    // The peer's blocking reads would end at libFuzzer's alarm for its time
    // limit (a read cut short by a signal is an error to them), and with
    // them the connection: the thread starts with every signal blocked, so
    // the alarm goes to another thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([this] { serve(); }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  void script(std::vector<std::string> frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
  }

 private:
  void serve() {
    try {
      {
        tcp::socket socket = acceptor_.accept();
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request);
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"Browser":"Fuzz/1","webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/fuzz"})";
        response.prepare_payload();
        http::write(socket, response);
      }
      websocket::stream<tcp::socket> ws(acceptor_.accept());
      // The messages and the reply go out as separate writes: without this,
      // each reply waits for the delayed acknowledgement of the message before
      // it, and the target runs a few inputs a second.
      ws.next_layer().set_option(tcp::no_delay(true));
      ws.accept();
      ws.text(true);
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        const auto command = json::parse(beast::buffers_to_string(buffer.data()));
        const std::int64_t id = command->at("id").get<std::int64_t>();
        std::vector<std::string> frames;
        {
          std::lock_guard lock(mutex_);
          frames = frames_;
        }
        for (const auto& frame : frames) ws.write(net::buffer(frame));
        const std::string reply = R"({"id":)" + std::to_string(id) + R"(,"result":{"delivered":true}})";
        ws.write(net::buffer(reply));
      }
    } catch (const std::exception&) {
      // The process is ending.
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> frames_;
};

struct Session {
  Peer peer;
  std::shared_ptr<cdp::Connection> connection;
  std::atomic<long> events{0};

  Session() {
    auto opened = cdp::Connection::open(peer.endpoint());
    check(opened.has_value(), "the connection to the scripted browser opens");
    connection = *opened;
    for (const char* name : {"", "S1"})
      connection->listen(name, [this](std::string_view method, const json::Value&) {
        check(tovrin::text::is_valid_utf8(method), "an event's method is UTF-8");
        ++events;
      });
  }
};

Session& session() {
  static Session* const made = new Session;
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tovrin::fuzz::as_text(data, size);
  std::vector<std::string> frames;
  for (std::size_t start = 0; start <= input.size() && frames.size() < 32;) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view frame = input.substr(start, end - start);
    if (tovrin::text::is_valid_utf8(frame)) frames.emplace_back(frame);
    start = end + 1;

    // The surrogate repair, on each message alone.
    const std::string repaired = cdp::replace_lone_surrogates(frame);
    check(cdp::replace_lone_surrogates(repaired) == repaired, "the surrogate repair is its own fixed point");
    if (auto parsed = json::parse(frame)) {
      auto again = json::parse(repaired);
      check(again.has_value() && *again == *parsed, "the repair keeps a document that parses as it is");
    }
  }

  Session& s = session();
  s.peer.script(std::move(frames));
  auto answer = s.connection->call("Fuzz.deliver", json::Value::object(), {}, std::chrono::seconds(60));
  check(s.connection->is_open(), "no message from the browser closes the connection");
  if (!answer)
    check(
        !answer.error().empty() && answer.error() != "browser connection is closed",
        "a command is answered by the browser, not by a closed connection"
    );
  return 0;
}
