#include "sidecars/tovrin/cdp/connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/cdp_endpoint.h"
#include "common/json/reader.h"
#include "common/json/writer.h"

namespace tovrin::cdp {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct Pending {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<json::Value>> reply;
  Connection::Callback done;

  void settle(Result<json::Value> r) {
    Connection::Callback callback;
    std::optional<Result<json::Value>> copy;
    {
      std::lock_guard lock(mutex);
      if (reply) return;
      callback = std::move(done);
      if (callback) copy = r;
      reply = std::move(r);
    }
    ready.notify_all();
    // Outside the lock: the callback may post further commands.
    if (callback) callback(std::move(*copy));
  }
};

std::string message_of(const json::Value& error) {
  if (error.is_object()) {
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) {
      std::string text = m->get<std::string>();
      auto d = error.find("data");
      if (d != error.end() && d->is_string()) text += ": " + d->get<std::string>();
      return text;
    }
  }
  return "browser answered with an error";
}

// "host:port" / "[v6]:port" to a TCP endpoint; the text is already checked.
Result<tcp::endpoint> tcp_endpoint(std::string_view endpoint) {
  std::string_view host = endpoint.substr(0, endpoint.rfind(':'));
  std::string_view port = endpoint.substr(endpoint.rfind(':') + 1);
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = net::ip::make_address(std::string(host), ec);
  if (ec) return fail("browser endpoint must be a loopback host and port");
  return tcp::endpoint(address, static_cast<std::uint16_t>(std::stoi(std::string(port))));
}

// The path of the advertised WebSocket address; the host it names is not used.
Result<std::string> debugger_path(std::string_view version_body) {
  auto version = json::parse(version_body);
  if (!version || !version->is_object()) return fail("browser debugging endpoint answered an unreadable /json/version");
  auto url = version->find("webSocketDebuggerUrl");
  if (url == version->end() || !url->is_string()) return fail("browser debugging endpoint did not name its WebSocket");
  std::string_view text = url->get_ref<const std::string&>();
  auto scheme = text.find("://");
  auto slash = scheme == std::string_view::npos ? std::string_view::npos : text.find('/', scheme + 3);
  if (!text.starts_with("ws://") || slash == std::string_view::npos)
    return fail("browser debugging endpoint did not name its WebSocket");
  return std::string(text.substr(slash));
}

}  // namespace

struct Connection::State : std::enable_shared_from_this<Connection::State> {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::thread reader;
  std::string endpoint;

  std::mutex mutex;  // everything below
  bool open = false;
  std::string closed_reason = "browser connection is closed";
  std::int64_t next_id = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  std::map<std::string, Listener, std::less<>> listeners;

  // Reader thread only.
  std::deque<std::string> outbox;
  bool writing = false;

  // Handlers keep the state only weakly: the state owns the io_context and
  // the stream, so a handler left queued in the io_context or parked inside
  // the stream after the reader ends would otherwise keep the state alive
  // from within and it would never be freed. While io.run() runs handlers,
  // the reader thread holds the state.
  template <class Fn>
  auto weakly(Fn fn) {
    return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) mutable {
      if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
  }

  bool is_shut() {
    std::lock_guard lock(mutex);
    return !open;
  }

  void read_next() {
    ws.async_read(buffer, weakly([](State& self, beast::error_code ec, std::size_t) {
                    if (ec) return self.shut("browser connection closed: " + ec.message());
                    std::string text = beast::buffers_to_string(self.buffer.data());
                    self.buffer.consume(self.buffer.size());
                    self.dispatch(text);
                    self.read_next();
                  }));
  }

  void dispatch(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed && text.find("\\u") != std::string::npos) parsed = json::parse(replace_lone_surrogates(text));
    if (!parsed || !parsed->is_object()) return;  // not ours to answer; nothing waits on it
    json::Value& message = *parsed;
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
      std::shared_ptr<Pending> waiter;
      {
        std::lock_guard lock(mutex);
        auto it = pending.find(id->get<std::int64_t>());
        if (it == pending.end()) return;
        waiter = std::move(it->second);
        pending.erase(it);
      }
      auto error = message.find("error");
      if (error != message.end()) {
        waiter->settle(fail(message_of(*error)));
      } else {
        auto result = message.find("result");
        waiter->settle(result != message.end() ? std::move(*result) : json::Value::object());
      }
      return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    std::string session;
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) session = s->get<std::string>();
    Listener listener;
    {
      std::lock_guard lock(mutex);
      auto it = listeners.find(session);
      if (it == listeners.end()) return;
      listener = it->second;
    }
    auto params = message.find("params");
    static const json::Value empty = json::Value::object();
    listener(method->get_ref<const std::string&>(), params != message.end() ? *params : empty);
  }

  void write_next() {
    if (writing || outbox.empty()) return;
    // Nothing goes out once shut: every call it could answer has failed already.
    if (!ws.is_open() || is_shut()) return outbox.clear();
    writing = true;
    ws.text(true);
    ws.async_write(net::buffer(outbox.front()), weakly([](State& self, beast::error_code ec, std::size_t) {
                     self.writing = false;
                     self.outbox.pop_front();
                     if (ec) return self.shut("browser connection closed: " + ec.message());
                     self.write_next();
                   }));
  }

  // Ends the connection: every waiting call fails now, later ones at once.
  void shut(const std::string& reason) {
    std::map<std::int64_t, std::shared_ptr<Pending>> failed;
    {
      std::lock_guard lock(mutex);
      if (open) closed_reason = reason;
      open = false;
      failed.swap(pending);
    }
    for (auto& [_, waiter] : failed) waiter->settle(fail(closed_reason_copy()));
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    // A write in flight still reads the front message until its handler runs.
    outbox.erase(outbox.begin() + (writing ? 1 : 0), outbox.end());
  }

  std::string closed_reason_copy() {
    std::lock_guard lock(mutex);
    return closed_reason;
  }

  std::shared_ptr<Pending> send(
      std::string_view method, const json::Value& params, std::string_view session, Callback done, std::int64_t& id_out
  ) {
    auto waiter = std::make_shared<Pending>();
    waiter->done = std::move(done);
    std::string text;
    {
      std::lock_guard lock(mutex);
      if (!open) {
        std::string reason = closed_reason;
        // Settle outside the lock below.
        text.clear();
        id_out = 0;
        waiter->reply = fail(reason);
      } else {
        id_out = next_id++;
        pending.emplace(id_out, waiter);
        json::Writer w(text);
        w.begin_object();
        w.key("id");
        w.integer(id_out);
        w.key("method");
        w.string(method);
        w.key("params");
        w.value(params);
        if (!session.empty()) {
          w.key("sessionId");
          w.string(session);
        }
        w.end_object();
      }
    }
    // A closed connection runs no more callbacks: their listeners are gone.
    if (id_out == 0) return waiter;
    net::post(io, weakly([text = std::move(text)](State& self) mutable {
                self.outbox.push_back(std::move(text));
                self.write_next();
              }));
    return waiter;
  }

  void drop(std::int64_t id) {
    std::lock_guard lock(mutex);
    pending.erase(id);
  }
};

Result<std::shared_ptr<Connection>> Connection::open(std::string_view endpoint_text, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string endpoint = TRY(normalize_cdp_endpoint(endpoint_text));
  std::string version = TRY(with_context(cdp_loopback_get(endpoint, "/json/version"), "browser connection failed: "));
  std::string path = TRY(debugger_path(version));
  tcp::endpoint address = TRY(tcp_endpoint(endpoint));

  auto state = std::make_shared<State>();
  state->endpoint = endpoint;
  auto& ws = state->ws;
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  if (left <= Millis{0}) return fail("browser connection timed out");

  beast::error_code result = net::error::would_block;
  beast::get_lowest_layer(ws).expires_after(left);
  beast::get_lowest_layer(ws).async_connect(address, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    beast::get_lowest_layer(ws).expires_never();
    // Commands are small and often sent several at once (a tab's set-up):
    // Nagle's rule would hold each behind the browser's delayed ACK.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "tovrin");
    }));
    ws.read_message_max(kMessageCap);
    ws.async_handshake(endpoint, path, [&](beast::error_code hec) { result = hec; });
  });
  state->io.run_for(left + Millis{100});
  if (result == net::error::would_block) return fail("browser connection timed out");
  if (result) return fail("browser connection failed: " + result.message());

  state->io.restart();
  state->open = true;
  state->read_next();
  // Runs while the socket is open; shut() ends the last read. The thread
  // holds the state, so a detached reader never outlives what it runs on.
  state->reader = std::thread([s = state] { s->io.run(); });
  return std::shared_ptr<Connection>(new Connection(std::move(state)));
}

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() {
  close();
  // The last holder may let go on the reader thread itself (a listener's
  // page going away there): that thread ends by itself once the socket is shut.
  if (state_->reader.joinable()) {
    if (state_->reader.get_id() == std::this_thread::get_id())
      state_->reader.detach();
    else
      state_->reader.join();
  }
  // Handlers still queued hold the state; dropping them here ends it.
  state_->listeners.clear();
}

Result<json::Value> Connection::call(
    std::string_view method, json::Value params, std::string_view session, Millis limit
) {
  std::int64_t id = 0;
  auto waiter = state_->send(method, params, session, nullptr, id);
  std::unique_lock lock(waiter->mutex);
  if (!waiter->ready.wait_for(lock, limit, [&] { return waiter->reply.has_value(); })) {
    lock.unlock();
    state_->drop(id);
    return fail(std::string(method) + " timed out after " + std::to_string(limit.count()) + " ms");
  }
  return std::move(*waiter->reply);
}

void Connection::post(std::string_view method, json::Value params, std::string_view session, Callback done) {
  std::int64_t id = 0;
  state_->send(method, params, session, std::move(done), id);
}

void Connection::listen(const std::string& session, Listener listener) {
  std::lock_guard lock(state_->mutex);
  state_->listeners[session] = std::move(listener);
}

void Connection::forget(const std::string& session) {
  std::lock_guard lock(state_->mutex);
  state_->listeners.erase(session);
}

void Connection::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return;
  }
  net::post(state_->io, state_->weakly([](State& s) { s.shut("browser connection is closed"); }));
}

bool Connection::is_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

const std::string& Connection::endpoint() const { return state_->endpoint; }

std::string replace_lone_surrogates(std::string_view text) {
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > text.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    int unit = hex4(i + 2);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u" &&
        hex4(i + 8) >= 0xDC00 && hex4(i + 8) <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovrin::cdp
