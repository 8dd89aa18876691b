#include "sidecars/tovrin/bridge/server.h"

#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/form_query.h"
#include "common/http/status.h"
#include "common/proc.h"
#include "common/text.h"
#include "common/url_percent.h"

namespace tovrin::sidecar::bridge {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A kept-alive connection may idle this long before its next request starts.
constexpr auto kIdleTimeout = 5s;
// Once a request's first byte is in, its whole header must follow within
// this; its body within the next, its answer must be taken within the last.
constexpr auto kHeaderDeadline = 10s;
constexpr auto kBodyDeadline = 30s;
constexpr auto kWriteDeadline = 30s;
constexpr std::size_t kMaxHeaderBytes = 32 << 10;
constexpr std::size_t kMaxHeaderFields = 100;
constexpr std::size_t kMaxTargetBytes = 8192;
// After a refusal the unread rest of a request is drained (bounded) so that
// closing does not reset the connection before the client read the answer.
constexpr std::size_t kMaxDrainBytes = 1 << 20;
constexpr auto kDrainDeadline = 2s;
constexpr std::size_t kKeptAnswerBytes = 16 << 10;
// How often a worker looks for connections past their deadline: a deadline
// may be overrun by this much, never cut short.
constexpr auto kDeadlineSweep = 250ms;
// Connections served at once. Beyond them new ones wait in the listen
// backlog until one ends: the page keeps one, each sidecar a few.
constexpr std::size_t kMaxConnections = 256;
// Bytes of answers kept at once for clients that have not taken them yet. A
// client that asks for a full batch and never reads would otherwise keep
// 8 MiB for the whole write deadline, and a few hundred of them gigabytes.
// Three pollers taking full batches at once stay well inside it.
constexpr std::size_t kMaxHeldAnswerBytes = 48u << 20;
// An answer this small is always given: a page's ordinary poll, health, an
// event's acknowledgement. With the connection bound it keeps the whole
// bounded too.
constexpr std::size_t kAlwaysAnsweredBytes = 64u << 10;

constexpr std::array<std::string_view, 10> kMethods{"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

// Outside bytes in a log line are shown, never interpreted by a terminal.
void append_printable(std::string& line, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      line += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    }
  }
}

void append_access_line(std::string& lines, const Request& request, const Response& response) {
  lines += "INFO:     ";
  append_printable(lines, request.remote_addr);
  lines += ':';
  lines += std::to_string(request.remote_port);
  lines += " - \"";
  append_printable(lines, request.method);
  lines += ' ';
  append_printable(lines, text::take_bytes(request.target, 2048));
  lines += ' ';
  append_printable(lines, request.version);
  lines += "\" ";
  lines += std::to_string(response.status);
  lines += '\n';
}

// The process's output, shared by every worker thread. A write of at most
// PIPE_BUF bytes reaches a pipe whole (and a file or terminal takes each
// write whole), so writes of whole lines that small need no lock between the
// threads, and a thread descheduled in one holds up no other; only a longer
// line is written with the others kept out.
class AccessLog {
 public:
  void write(std::string_view lines) {
    while (!lines.empty()) {
      const std::size_t size = next_write(lines);
      if (size <= PIPE_BUF) {
        std::shared_lock lock(mutex_);
        write_all(lines.substr(0, size));
      } else {
        std::unique_lock lock(mutex_);
        write_all(lines.substr(0, size));
      }
      lines.remove_prefix(size);
    }
  }

 private:
  // As many whole lines as fit in PIPE_BUF bytes, or one longer line.
  static std::size_t next_write(std::string_view lines) {
    if (lines.size() <= PIPE_BUF) return lines.size();
    const std::size_t last_end = lines.rfind('\n', PIPE_BUF - 1);
    if (last_end != std::string_view::npos) return last_end + 1;
    const std::size_t first_end = lines.find('\n');
    return first_end == std::string_view::npos ? lines.size() : first_end + 1;
  }

  static void write_all(std::string_view bytes) {
    // The output may be gone (its reader closed it, or its disk is full):
    // serving goes on without it.
    (void)proc::write_all(STDOUT_FILENO, bytes);
  }

  std::shared_mutex mutex_;
};

class Connection;

// What all workers share: the connections being served and the bytes of
// answers not yet taken by their clients.
class Bounds {
 public:
  // Counts an accepted connection; false once the count is at its bound,
  // and accepting then waits until one ends.
  bool take_connection() {
    std::lock_guard lock(mutex_);
    ++connections_;
    if (connections_ < kMaxConnections) return true;
    paused_ = true;
    return false;
  }

  void connection_ended() {
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      --connections_;
      if (!paused_ || stopped_ || connections_ >= kMaxConnections) return;
      paused_ = false;
      resume = resume_;
    }
    resume();
  }

  void set_resume(std::function<void()> resume) { resume_ = std::move(resume); }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

  // What an answer may still take before it has to be refused.
  std::size_t answer_room() const {
    const std::size_t held = held_.load(std::memory_order_relaxed);
    return held < kMaxHeldAnswerBytes ? std::max(kMaxHeldAnswerBytes - held, kAlwaysAnsweredBytes)
                                      : kAlwaysAnsweredBytes;
  }

  // Keeps `bytes` of answer until release(); false (and nothing kept) when a
  // large answer would take the total past its bound.
  bool hold(std::size_t bytes) {
    const std::size_t before = held_.fetch_add(bytes, std::memory_order_relaxed);
    if (bytes <= kAlwaysAnsweredBytes || before + bytes <= kMaxHeldAnswerBytes) return true;
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }

  void release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> held_{0};
  std::mutex mutex_;
  std::size_t connections_ = 0;
  bool paused_ = false;
  bool stopped_ = false;
  std::function<void()> resume_;
};

// One thread's event loop and the connections it serves. Answers made ready
// during one turn of the loop go out together after it: first the turn's
// access lines in one write, then the answers, so a client that has its
// answer always has its request in the log, and a busy loop pays for one log
// write per turn instead of one per request.
//
// A connection's deadlines are times it keeps, checked by one sweep of the
// worker now and then: re-arming a timer per read and write cost more than
// answering a small request.
struct Worker {
  Worker(AccessLog& access_log, Bounds& shared_bounds) : log(access_log), bounds(shared_bounds) {}

  void hold(std::shared_ptr<Connection> connection);
  void release();
  void enter(Connection* connection);
  void leave(Connection* connection) { live.erase(connection); }
  void sweep();

  // Before the loop, so connections its handlers still hold can leave it as
  // the loop is destroyed.
  std::unordered_set<Connection*> live;
  net::io_context io{1};
  net::steady_timer sweeper{io};
  bool sweeping = false;
  net::executor_work_guard<net::io_context::executor_type> keep{io.get_executor()};
  AccessLog& log;
  Bounds& bounds;
  std::string lines;
  std::vector<std::shared_ptr<Connection>> held;
  std::vector<std::shared_ptr<Connection>> releasing;
  bool release_posted = false;
};

// A field value holds visible characters, spaces and tabs only; a NUL or other
// control byte would let two readers of the header disagree on it.
bool is_clean_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// What a request's Transfer-Encoding fields (all of them, in order) ask for.
// Only chunked is understood, and only as the last coding: a body whose last
// coding is another cannot be delimited at all, and one with a coding the
// bridge cannot undo would be stored as the wrong bytes.
enum class TransferCoding { none, chunked, not_last, unknown };

TransferCoding transfer_coding(const Request& request) {
  std::vector<std::string_view> codings;
  bool present = false;
  for (const auto& [name, value] : request.headers) {
    if (!text::ascii_iequals(name, "Transfer-Encoding")) continue;
    present = true;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      element = element.substr(0, element.find(';'));
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
      if (!element.empty()) codings.push_back(element);
    }
  }
  if (!present) return TransferCoding::none;
  if (codings.empty()) return TransferCoding::not_last;
  const auto is_chunked = [](std::string_view coding) { return text::ascii_iequals(coding, "chunked"); };
  if (std::any_of(codings.begin(), codings.end() - 1, is_chunked)) return TransferCoding::not_last;
  if (!std::all_of(codings.begin(), codings.end(), is_chunked)) return TransferCoding::unknown;
  return TransferCoding::chunked;
}

// A line of a chunked body (a chunk's size, a trailer field) that ends in a
// line feed without a carriage return before it. The parser waits for a
// CRLF that such a client never sends, so the request would hang until its
// deadline; it is refused at once instead.
bool has_bare_line_feed(std::string_view unparsed) {
  for (std::size_t at = unparsed.find('\n'); at != std::string_view::npos; at = unparsed.find('\n', at + 1))
    if (at == 0 || unparsed[at - 1] != '\r') return true;
  return false;
}

// The status a failed header or body read is refused with; nothing when the
// connection is simply closed (the peer left, or a deadline passed and the
// sweep closed the socket, perhaps between two reads of one request).
std::optional<int> refusal_for(const beast::error_code& error) {
  if (error == http::error::header_limit || error == net::error::no_buffer_space ||
      error == http::error::buffer_overflow)
    return 431;
  if (error == http::error::body_limit) return 413;
  if (error == http::error::end_of_stream || error == net::error::eof || error == net::error::operation_aborted ||
      error == net::error::bad_descriptor || error == net::error::connection_reset ||
      error == http::error::partial_message)
    return std::nullopt;
  return 400;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const App& app, Worker& worker)
      : stream_(std::move(socket)), app_(app), worker_(worker) {
    beast::error_code ignored;
    stream_.set_option(tcp::no_delay(true), ignored);
    const auto peer = stream_.remote_endpoint(ignored);
    remote_addr_ = peer.address().to_string(ignored);
    remote_port_ = peer.port();
  }

  ~Connection() {
    worker_.bounds.release(held_);
    worker_.leave(this);
    worker_.bounds.connection_ended();
  }

  // Runs on the connection's worker, as everything after it.
  void start() {
    worker_.enter(this);
    await_request();
  }

  // Ends whatever the connection waits for; its handler then closes it.
  void expire_if_late(Clock::time_point now) {
    if (now < deadline_) return;
    close();
  }

  // The answer send() prepared; its access line is already written.
  void write_answer() {
    expires_after(kWriteDeadline);
    const std::array<net::const_buffer, 2> answer{net::buffer(out_), net::buffer(body_)};
    net::async_write(stream_, answer, [self = shared_from_this()](beast::error_code error, std::size_t) {
      // A kept-alive connection keeps a small head's room for the next
      // answer; a large one's is given back, and so is every body.
      self->worker_.bounds.release(std::exchange(self->held_, 0));
      self->body_ = std::string();
      self->out_.clear();
      if (self->out_.capacity() > kKeptAnswerBytes) self->out_.shrink_to_fit();
      if (error) return self->close();
      if (!self->close_after_) return self->await_request();
      beast::error_code ignored;
      self->stream_.shutdown(tcp::socket::shutdown_send, ignored);
      if (!self->drain_after_) return self->close();
      self->drained_ = 0;
      self->expires_after(kDrainDeadline);
      self->drain();
    });
  }

 private:
  // Waits (up to the idle timeout) for the first byte of the next request.
  void await_request() {
    // A refusal of this request is logged and framed as its own, never as
    // the one before it on the connection.
    request_ = Request{};
    request_.remote_addr = remote_addr_;
    request_.remote_port = remote_port_;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    if (buffer_.size() > 0) return read_header();
    expires_after(kIdleTimeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      if (error) return self->close();
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  void read_header() {
    expires_after(kHeaderDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); }
    );
  }

  void on_header(beast::error_code error) {
    if (error) {
      if (auto status = refusal_for(error)) return refuse(*status);
      return close();
    }
    const auto& header = parser_->get();
    request_.method = std::string(header.method_string());
    request_.target = std::string(header.target());
    request_.version = header.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    std::size_t fields = 0;
    bool clean = true;
    for (const auto& field : header) {
      ++fields;
      const std::string_view value(field.value().data(), field.value().size());
      clean = clean && is_clean_value(value);
      request_.headers.emplace_back(std::string(field.name_string()), std::string(value));
    }
    if (fields > kMaxHeaderFields) return refuse(431);
    if (!clean || (header.version() != 10 && header.version() != 11) ||
        std::find(kMethods.begin(), kMethods.end(), request_.method) == kMethods.end())
      return refuse(400);
    if (request_.target.size() > kMaxTargetBytes) return refuse(414);
    switch (transfer_coding(request_)) {
      case TransferCoding::not_last: return refuse(400);
      case TransferCoding::unknown: return refuse(501);
      case TransferCoding::none:
      case TransferCoding::chunked: break;
    }
    // Without a length or chunking a body would only end when the client
    // closes, and then no answer could reach it.
    const bool may_have_body = request_.method == "POST" || request_.method == "PUT" || request_.method == "PATCH";
    if (may_have_body && !parser_->chunked() && !parser_->content_length()) return refuse(411);

    const std::string_view target = request_.target;
    const std::size_t query = target.find('?');
    request_.path = url_percent::decode(target.substr(0, query));
    if (query != std::string_view::npos) request_.params = parse_form_query(target.substr(query + 1));

    if (request_.header("Expect") == "100-continue" && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      expires_after(kWriteDeadline);
      return net::async_write(
          stream_, net::buffer(kContinue.data(), kContinue.size()),
          [self = shared_from_this()](beast::error_code write_error, std::size_t) {
            if (write_error) return self->close();
            self->read_body();
          }
      );
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return answer();
    expires_after(kBodyDeadline);
    parser_->eager(true);
    parse_body();
  }

  // Feeds what is buffered to the parser, then reads more until the body is
  // whole. The parser's own read loop would not return while bytes arrive
  // that it cannot take yet, so a malformed chunk line could not be seen
  // before the deadline.
  void parse_body() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code error;
      const std::size_t used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) break;
      if (error) return body_failed(error);
      if (used == 0) break;
    }
    if (parser_->is_done()) return answer();
    if (parser_->chunked()) {
      const auto unparsed = buffer_.cdata();
      if (has_bare_line_feed(std::string_view(static_cast<const char*>(unparsed.data()), unparsed.size())))
        return refuse(400);
    }
    const std::size_t room = std::min<std::size_t>(buffer_.max_size() - buffer_.size(), 65536);
    if (room == 0) return refuse(431);
    stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      self->buffer_.commit(n);
      if (error == net::error::eof) {
        // A body delimited by its length or its chunks is cut short.
        return self->close();
      }
      if (error) return self->body_failed(error);
      self->parse_body();
    });
  }

  void body_failed(const beast::error_code& error) {
    if (auto status = refusal_for(error)) return refuse(*status);
    close();
  }

  void answer() {
    request_.body = std::move(parser_->get().body());
    request_.answer_room = worker_.bounds.answer_room();
    Response response;
    try {
      app_.handle(request_, response);
    } catch (const std::exception&) {
      response = Response{};
      App::refuse(response, 500);
    }
    if (request_.method != "HEAD" && !worker_.bounds.hold(response.body.size())) {
      // Slow readers keep all the room there is; the client may ask again
      // once they have taken their answers or been cut off.
      response = Response{};
      App::refuse(response, 503);
      response.set_header("Retry-After", "1");
      ++served_;
      return send(std::move(response), true, true);
    }
    held_ = request_.method == "HEAD" ? 0 : response.body.size();
    ++served_;
    // HTTP/1.0 has no chunked framing: a request that claims it may mean its
    // body differently to some other reader, so nothing more is read after
    // it.
    const bool unsure_framing = request_.version == "HTTP/1.0" && request_.has_header("Transfer-Encoding");
    // A client refused for want of room is let go, and so is the room its
    // connection takes.
    const bool close = served_ >= kKeepAliveMax || !parser_->keep_alive() || unsure_framing || response.status == 503;
    // Whatever the client sent behind this request is drained, not left
    // unread: closing over unread bytes resets the connection, and the
    // client could lose the answer.
    send(std::move(response), close, close);
  }

  // Answers a request that is not read further and closes the connection.
  void refuse(int status) {
    Response response;
    App::refuse(response, status);
    send(std::move(response), true, true);
  }

  void send(Response response, bool close, bool drain) {
    static const std::string keep_alive =
        "timeout=" + std::to_string(kIdleTimeout.count()) + ", max=" + std::to_string(kKeepAliveMax);
    if (close)
      response.set_header("Connection", "close");
    else
      response.set_header("Keep-Alive", keep_alive);
    if (!response.headers.contains("Content-Type") && !response.body.empty())
      response.set_header("Content-Type", "text/plain");
    if (!response.headers.contains("Content-Length"))
      response.set_header("Content-Length", std::to_string(response.body.size()));
    const bool head = request_.method == "HEAD";
    if (head && !response.headers.contains("Accept-Ranges")) response.set_header("Accept-Ranges", "bytes");

    // The head is written in place into the room the last answer left; the
    // body goes out as it is, since copying a large batch would hold up the
    // thread's other connections for as long again.
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(response.status);
    out_ += ' ';
    out_ += http_reason(response.status);
    out_ += "\r\n";
    for (const auto& [name, value] : response.headers) {
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    }
    out_ += "\r\n";
    body_ = head ? std::string() : std::move(response.body);
    append_access_line(worker_.lines, request_, response);
    close_after_ = close;
    drain_after_ = drain;
    worker_.hold(shared_from_this());
  }

  static std::string_view http_reason(int status) { return tovrin::http::reason_phrase(status).value_or("Unknown"); }

  void drain() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      self->drained_ += n;
      if (error || self->drained_ >= kMaxDrainBytes) return self->close();
      self->buffer_.commit(n);
      self->drain();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.close(ignored);
  }

  void expires_after(Clock::duration limit) { deadline_ = Clock::now() + limit; }

  tcp::socket stream_;
  Clock::time_point deadline_ = Clock::time_point::max();
  const App& app_;
  Worker& worker_;
  // Room for a whole header and more, so the header limit is what stops a
  // flood; a body is read straight into the request.
  beast::flat_buffer buffer_{2 * kMaxHeaderBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  std::string out_;
  std::string body_;
  std::string remote_addr_;
  int remote_port_ = 0;
  // The bytes of this connection's answer counted in the workers' bounds.
  std::size_t held_ = 0;
  int served_ = 0;
  bool close_after_ = false;
  bool drain_after_ = false;
  std::size_t drained_ = 0;
};

void Worker::hold(std::shared_ptr<Connection> connection) {
  held.push_back(std::move(connection));
  if (release_posted) return;
  release_posted = true;
  // Posted behind the completions this turn already has, so their answers
  // join this batch.
  net::post(io, [this] { release(); });
}

void Worker::enter(Connection* connection) {
  live.insert(connection);
  if (sweeping) return;
  sweeping = true;
  sweep();
}

// Runs while the worker has connections; an idle bridge is not woken.
void Worker::sweep() {
  const auto now = Clock::now();
  for (Connection* connection : live) connection->expire_if_late(now);
  if (live.empty()) {
    sweeping = false;
    return;
  }
  sweeper.expires_after(kDeadlineSweep);
  sweeper.async_wait([this](beast::error_code error) {
    if (error) {
      sweeping = false;
      return;
    }
    sweep();
  });
}

void Worker::release() {
  release_posted = false;
  log.write(lines);
  lines.clear();
  releasing.swap(held);
  for (const auto& connection : releasing) connection->write_answer();
  releasing.clear();
}

// Threads serving connections, one per core up to eight: answering is mostly
// the kernel's work of sending and waking the client, which spreads over the
// cores, and on a busy machine a thread that is not running holds up only its
// own share of the connections. An idle thread costs nothing.
std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

}  // namespace

struct Server::State {
  explicit State(const App& served) : app(served), workers(make_workers(log, bounds)) {
    bounds.set_resume([this] { net::post(workers.front()->io, [this] { accept(); }); });
  }
  ~State() { bounds.stop(); }

  static std::vector<std::unique_ptr<Worker>> make_workers(AccessLog& log, Bounds& bounds) {
    std::vector<std::unique_ptr<Worker>> made;
    for (std::size_t i = 0; i < worker_count(); ++i) made.push_back(std::make_unique<Worker>(log, bounds));
    return made;
  }

  void accept() {
    // Each new connection lives on one worker for its whole life, taken in
    // turn, so its handlers never run on two threads at once.
    Worker& worker = *workers[next_worker];
    next_worker = (next_worker + 1) % workers.size();
    acceptor.async_accept(worker.io, [this, &worker](beast::error_code error, tcp::socket socket) {
      if (error == net::error::operation_aborted) return;
      if (error) {
        // Out of descriptors: wait for connections to end instead of spinning.
        retry.expires_after(50ms);
        return retry.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept();
        });
      }
      const bool room_for_more = bounds.take_connection();
      net::post(worker.io, [connection = std::make_shared<Connection>(std::move(socket), app, worker)] {
        connection->start();
      });
      if (room_for_more) accept();
    });
  }

  void stop() {
    bounds.stop();
    for (auto& worker : workers) worker->io.stop();
  }

  const App& app;
  AccessLog log;
  // Before the workers, whose connections report to it as they end.
  Bounds bounds;
  // Destroyed last: the acceptor and the timer below run on the first one.
  std::vector<std::unique_ptr<Worker>> workers;
  std::size_t next_worker = 0;
  tcp::acceptor acceptor{workers.front()->io};
  net::steady_timer retry{workers.front()->io};
};

Server::Server(const App& app) : state_(std::make_unique<State>(app)) {}

Server::~Server() = default;

Status Server::bind(const std::string& host, int port) {
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  beast::error_code error;
  tcp::resolver resolver(state_->workers.front()->io);
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, error);
  if (error) return fail("Could not listen on " + where + ": " + error.message());
  for (const auto& entry : endpoints) {
    tcp::acceptor& acceptor = state_->acceptor;
    beast::error_code attempt;
    acceptor.open(entry.endpoint().protocol(), attempt);
    if (!attempt) acceptor.set_option(tcp::acceptor::reuse_address(true), attempt);
    if (!attempt) acceptor.bind(entry.endpoint(), attempt);
    if (!attempt) acceptor.listen(net::socket_base::max_listen_connections, attempt);
    if (!attempt) return {};
    error = attempt;
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return fail("Could not listen on " + where + ": " + (error ? error.message() : "the address cannot be used"));
}

void Server::run() {
  State& state = *state_;
  state.accept();
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto serve = [&](Worker& worker) {
    try {
      worker.io.run();
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      state.stop();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < state.workers.size(); ++i) threads.emplace_back(serve, std::ref(*state.workers[i]));
  serve(*state.workers.front());
  state.stop();
  for (auto& thread : threads) thread.join();
  // Requests handled in the last turn keep their lines, answered or not.
  for (auto& worker : state.workers) {
    state.log.write(worker->lines);
    worker->lines.clear();
  }
  if (failure) std::rethrow_exception(failure);
}

void Server::stop() { state_->stop(); }

}  // namespace tovrin::sidecar::bridge
