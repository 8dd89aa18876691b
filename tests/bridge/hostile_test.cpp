// The real tovrin-bridge against clients that are slow, flood it, send bodies
// too big or without a length, half-close, or break the HTTP grammar.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/bridge_fixture.h"
#include "sidecars/tovrin/bridge/server.h"

namespace tovrin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One client connection that sends and reads at its own pace.
class Client {
 public:
  explicit Client(int port) : fd_(connect_loopback(port)) {}
  // The join comes before the close because the sender thread still writes to `fd_` and reads this
  // object; closing first could let a reused descriptor number receive its bytes. The join waits
  // until `send` returns, so a stalled server can hold it up. A joinable thread left behind would
  // end the process.
  ~Client() {
    if (sender_.joinable()) sender_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor, and its sender thread captures `this`, so it must stay where
  // it was built. No move exists either, which is why the slow clients sit behind `unique_ptr` in
  // a vector.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the server no longer takes bytes.
  bool send(std::string_view bytes) { return send_all(fd_, bytes); }

  // Sends `bytes` from a thread of its own, so a server that answers before
  // it has read them all is heard at once.
  void send_in_background(std::string bytes) {
    // The lambda owns the moved string, so the caller's copy may go out of scope. The result of
    // `send` is dropped, since a refused upload is expected to break off. Use it once per client:
    // assigning over a joinable thread terminates the process.
    sender_ = std::thread([this, bytes = std::move(bytes)] { send(bytes); });
  }

  // Only the sending side ends: the server sees end of input while answers can still be read here.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Reads until `done(received)` holds, the server closes, or `limit` passes.
  template <class Done>
  void read_until(Done done, std::chrono::milliseconds limit = 20s) {
    // The deadline is fixed on entry, so bytes that trickle in cannot extend it.
    const auto deadline = Clock::now() + limit;
    char buffer[65536];
    // `done` is asked before any read and sees everything received since the connection opened,
    // not just this call's bytes. A condition that already holds returns without touching the
    // socket.
    while (!done(received_) && !closed_ && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in steps of 50 ms lets the loop look at the deadline again while the server is
      // silent. A call can therefore overrun its limit by up to about one step.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both count as
      // closed by the server, because a server that closes with unread input may cause a reset.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The first whole answer: status line, headers and Content-Length body.
  std::string answer(std::chrono::milliseconds limit = 20s) {
    // Returns all that has arrived, which may run past the first answer when several come
    // together, or be partial or empty after a close or timeout.
    read_until([](const std::string& bytes) { return whole_answers(bytes) >= 1; }, limit);
    return received_;
  }

  // True once the server closed the connection, polled for at most `limit`.
  bool closed_by_server(std::chrono::milliseconds limit) {
    // The condition never holds, so this drains the socket until the close or the limit. What it
    // reads stays in `received_` for later checks.
    read_until([](const std::string&) { return false; }, limit);
    return closed_;
  }

  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }

  // How many whole answers `bytes` holds.
  static int whole_answers(std::string_view bytes) {
    // Walks the answers front to back and stops at the first incomplete one. A missing length
    // counts as an empty body. The answer to a HEAD request would be misjudged if it states a
    // length, as its body never comes.
    int count = 0;
    while (true) {
      const auto head_end = bytes.find("\r\n\r\n");
      if (head_end == std::string_view::npos) return count;
      const auto length_at = bytes.substr(0, head_end).find("Content-Length: ");
      // 16 is the length of "Content-Length: ", and `stoul` stops at the first character that is
      // no digit, so the 20-character slice may run into the next line.
      const std::size_t length =
          length_at == std::string_view::npos ? 0 : std::stoul(std::string(bytes.substr(length_at + 16, 20)));
      // With the blank line found at offset 40 and a length of 5, the answer is whole at 40 + 4 +
      // 5 = 49 bytes.
      if (bytes.size() < head_end + 4 + length) return count;
      ++count;
      bytes.remove_prefix(head_end + 4 + length);
    }
  }

 private:
  int fd_ = -1;
  std::thread sender_;
  std::string received_;
  bool closed_ = false;
};

// "HTTP/1.1 200" is 12 characters with the code at offset 9. Anything shorter or different gives
// 0, which matches no expected status, so a missing answer fails the comparison instead of
// throwing.
int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// GoogleTest builds a new fixture for each test, so each one starts its own bridge, and the
// sequence numbers expected below count from the start of that test.
class BridgeHostileTest : public ::testing::Test {
 protected:
  void SetUp() override { bridge_ = Bridge::start(); }
  int port() const { return bridge_->port(); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  // Stops before the blank line so that callers can add their framing fields; they must also add
  // the closing "\r\n".
  std::string event_post_head() const {
    return "POST /api/v1/events HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n";
  }
  static std::string event() { return R"({"type":"transcript","session_id":"s1","text":"hello"})"; }
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeHostileTest, SlowClientsAreCutOffAtTheHeaderDeadlineWhileOthersAreServed) {
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(slow.back()->connected());
    // The blank line that would end the header is left out, so none of these requests is ever
    // complete.
    ASSERT_TRUE(slow.back()->send("GET /api/v1/health HTTP/1.1\r\n" + host()));
  }
  // Each keeps sending a header line now and then, which restarts no timer:
  // the whole header is late, so every one of them is closed.
  std::atomic<bool> trickling{true};
  // This thread only sends and the main thread only receives, so they can share the sockets. Keep
  // fatal assertions out of the stretch up to the join: an early return would destroy a running
  // thread and terminate the process.
  std::thread trickle([&] {
    while (trickling) {
      for (auto& client : slow) client->send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(500ms);
    }
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http(port(), "GET", "/api/v1/health").status, 200);
  EXPECT_EQ(post_json(port(), "/api/v1/events", event()).status, 200);

  // One deadline covers all 64 clients together; each wait gets only what the earlier ones left
  // over.
  const auto deadline = Clock::now() + 90s;
  int closed = 0;
  for (auto& client : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Past the deadline `left` is zero or negative. The floor of 1 ms still gives the read loop a
    // chance to notice a close that has already happened.
    if (client->closed_by_server(std::max(left, std::chrono::milliseconds(1)))) ++closed;
  }
  trickling = false;
  trickle.join();
  EXPECT_EQ(closed, kSlow);
  for (auto& client : slow) EXPECT_EQ(client->received(), "") << "a late header is never answered as a request";
  EXPECT_EQ(http(port(), "GET", "/api/v1/health").status, 200);
}

TEST_F(BridgeHostileTest, OversizedHeadersAndBodiesAreRefusedAtOnceAndNothingIsStored) {
  std::string many_fields = "GET /api/v1/health HTTP/1.1\r\n" + host();
  // With Host this makes 101 fields.
  for (int i = 0; i < 100; ++i) many_fields += "X-F" + std::to_string(i) + ": 1\r\n";
  // Neither this header nor the long line below is ever finished, so the 431 has to come from the
  // amount received, not from parsing a complete header.
  std::string flood = "GET /api/v1/health HTTP/1.1\r\n" + host();
  while (flood.size() < (8u << 20)) flood += "X-Flood: " + std::string(200, 'a') + "\r\n";
  std::string long_line = "GET /api/v1/health HTTP/1.1\r\n" + host() + "X-Long: " + std::string(8u << 20, 'a');
  // A chunked body just over the cap, never finished: the refusal cannot
  // wait for its end.
  std::string chunked = event_post_head() + "Transfer-Encoding: chunked\r\n\r\n";
  // Each chunk holds 0x10000 = 65536 bytes. Sixteen make exactly 1 MiB, and the seventeenth goes
  // past it.
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  // Only one body byte follows, so the refusal must rest on the declared length alone.
  const std::string huge_length = event_post_head() + "Content-Length: 1000000000000\r\n\r\n{";
  const std::string no_length = event_post_head() + "\r\n" + event();

  struct Row {
    const char* name;
    std::string bytes;
    int status;
  };
  const Row rows[] = {
      {"100 fields beside Host", many_fields + "\r\n", 431},
      {"8 MiB of header lines", flood, 431},
      {"one 8 MiB header line", long_line, 431},
      {"chunked body past 1 MiB", chunked, 413},
      {"a length of a terabyte", huge_length, 413},
      {"neither length nor chunking", no_length, 411},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client(port());
    ASSERT_TRUE(client.connected());
    // Sending 8 MiB from this thread could block on full socket buffers while the answer waits
    // unread.
    client.send_in_background(row.bytes);
    const std::string answer = client.answer();
    EXPECT_EQ(status_of(answer), row.status) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.closed_by_server(20s));
  }
  // One field fewer is still a request.
  std::string fields_99 = "GET /api/v1/health HTTP/1.1\r\n" + host() + "Connection: close\r\n";
  // Host, Connection and these 98 make 100 fields, against 101 in the refused row.
  for (int i = 0; i < 98; ++i) fields_99 += "X-F" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(status_of(raw_exchange(port(), fields_99 + "\r\n")), 200);
  // Covers every row at once: no refused body left an event behind.
  EXPECT_EQ(bridge_->latest_sequence(), 0);
}

TEST_F(BridgeHostileTest, MalformedFramingIsRefusedAndValidChunkingWithTrailersIsAccepted) {
  const std::string body = event();
  char size[16];
  // Chunk sizes are hexadecimal and Content-Length is decimal: the 54-byte event is "36" here and
  // "54" in `length`.
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunks = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string chunked_head = event_post_head() + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Behind each row, on the same connection: an event that must never be
  // read as a request once the row's framing is in doubt.
  const std::string pipelined = event_post_head() + length + "\r\n" + body;
  // The defaults describe the usual refusal: the follow-up event is sent, the connection closes
  // and nothing is stored. Rows are filled by position, so a new field belongs at the end.
  struct Row {
    const char* name;
    std::string bytes;
    int status;
    bool pipeline = true;  // send `pipelined` behind the row
    bool closes = true;    // the bridge closes after answering
    long long stored = 0;  // events stored by the row and what follows it
  };
  // The NUL is added as a one-character string because a plain literal would be cut short there.
  // In "a\x01z" the escape ends before the z, which is no hex digit.
  const Row rows[] = {
      {"NUL inside Content-Type",
       "POST /api/v1/events HTTP/1.1\r\n" + host() + "Content-Type: application/json" + std::string(1, '\0') +
           "text/plain\r\n" + length + "\r\n" + body,
       400},
      {"control byte in another field", event_post_head() + "X-Note: a\x01z\r\n" + length + "\r\n" + body, 400},
      {"chunk data not followed by CRLF", chunked_head + size + "\r\n" + body + "XX0\r\n\r\n", 400},
      {"chunk size that is no number", chunked_head + "zz\r\n" + body + "\r\n0\r\n\r\n", 400},
      {"length and chunking together", event_post_head() + length + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 400},
      {"an unknown coding with a length",
       event_post_head() + "Transfer-Encoding: xchunked\r\n" + length + "\r\n" + body, 501},
      {"a coding the bridge cannot undo before chunked",
       event_post_head() + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks, 501},
      {"codings split over two fields",
       event_post_head() + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 501},
      {"chunked not last", event_post_head() + "Transfer-Encoding: chunked, gzip\r\n" + length + "\r\n" + body, 400},
      {"chunked twice", event_post_head() + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunks, 400},
      {"an empty coding list", event_post_head() + "Transfer-Encoding: ,\r\n" + length + "\r\n" + body, 400},
      {"HTTP/1.0 with chunking is answered, then nothing more is read",
       "POST /api/v1/events HTTP/1.0\r\n" + host() +
           "Content-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           chunks,
       200, true, true, 1},
      {"two Origin fields, ours first",
       event_post_head() + "Origin: tovrin://localhost\r\nOrigin: http://evil.example\r\n" + length + "\r\n" + body,
       403, false, false},
      // Alone on their connections: a client that sends bare line feeds
      // waits for its answer.
      {"chunk lines ending in a bare LF",
       event_post_head() + "Transfer-Encoding: chunked\r\n\r\n" + size + "\n" + body + "\n0\n\n", 400, false},
      {"the last chunk's line ending in a bare LF",
       event_post_head() + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\n\n", 400, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken anew for each row, so a row that stores an event does not shift the check for those
    // after it.
    const long long before = bridge_->latest_sequence();
    Client client(port());
    ASSERT_TRUE(client.connected());
    client.send_in_background(row.bytes + (row.pipeline ? pipelined : ""));
    const std::string answer = client.answer();
    EXPECT_EQ(status_of(answer), row.status) << answer.substr(0, 300);
    if (row.closes) {
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer.substr(0, 300);
      EXPECT_TRUE(client.closed_by_server(20s));
      // The count means something only after the close, when no further answer can arrive; a
      // second one would show that the pipelined event was read as a request.
      EXPECT_EQ(Client::whole_answers(client.received()), 1) << client.received().substr(0, 600);
    }
    EXPECT_EQ(bridge_->latest_sequence(), before + row.stored);
  }
  // The HTTP/1.0 row is the only one that stores, and the sequences 2 and 4 expected below build
  // on this 1.
  EXPECT_EQ(bridge_->latest_sequence(), 1);

  // A refusal on a kept-alive connection is framed as its own request's,
  // never as the HEAD before it (which has no body).
  Client client(port());
  ASSERT_TRUE(client.send("HEAD /api/v1/health HTTP/1.1\r\n" + host() + "\r\nGARBAGE\r\n\r\n"));
  EXPECT_TRUE(client.closed_by_server(20s));
  // Compared as raw bytes, since `whole_answers` would look for a body behind the HEAD answer. The
  // JSON body has to be there even though the request before it allowed none.
  EXPECT_TRUE(client.received().ends_with("\r\n\r\n{\"detail\":\"Bad Request\"}")) << client.received();

  const std::string split = std::string(size) + "\r\n" + body + "\r\n";
  // Trailer fields sit between the zero chunk and the final blank line; they must be consumed for
  // the request to end properly.
  const std::string with_trailers = chunked_head + split + "0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n";
  const std::string answer = raw_exchange(port(), with_trailers);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("\"sequence\":2"), std::string::npos) << answer;

  // Chunked with a keep-alive HTTP/1.1 request, the next request on the
  // connection is served.
  Client kept(port());
  // The capital C checks that the coding name is matched without regard to case.
  const std::string kept_chunked = event_post_head() + "Transfer-Encoding: Chunked\r\n\r\n" + chunks;
  ASSERT_TRUE(kept.send(kept_chunked + pipelined));
  // `answer()` would stop after the first of the two, and neither request asks for a close that
  // could end the wait.
  kept.read_until([](const std::string& bytes) { return Client::whole_answers(bytes) >= 2; });
  EXPECT_EQ(Client::whole_answers(kept.received()), 2) << kept.received();
  // Sequence 2 came from the request with trailers; the chunked event and the pipelined one behind
  // it add 3 and 4.
  EXPECT_EQ(bridge_->latest_sequence(), 4);
}

TEST_F(BridgeHostileTest, AStoredEventIsAnsweredToAClientThatHalfClosed) {
  Client client(port());
  ASSERT_TRUE(client.connected());
  const std::string length = "Content-Length: " + std::to_string(event().size()) + "\r\n";
  ASSERT_TRUE(client.send(event_post_head() + length + "\r\n" + event()));
  // The request is complete before the end of input, so the bridge must not take the half-close
  // for a client that has gone away.
  client.shutdown_write();
  const std::string answer = client.answer();
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("\"sequence\":1"), std::string::npos) << answer;
  EXPECT_TRUE(client.closed_by_server(20s));
  EXPECT_EQ(bridge_->latest_sequence(), 1);
}

TEST_F(BridgeHostileTest, AConnectionServesItsMaximumEvenPipelinedThenCloses) {
  Client client(port());
  ASSERT_TRUE(client.connected());
  std::string requests;
  // The `<=` sends one request more than the limit, so the close is seen to cut off a request that
  // was already waiting.
  for (int i = 0; i <= sidecar::bridge::kKeepAliveMax; ++i)
    requests += "GET /api/v1/health HTTP/1.1\r\n" + host() + "\r\n";
  ASSERT_TRUE(client.send(requests));
  EXPECT_TRUE(client.closed_by_server(20s));
  const std::string& answers = client.received();
  EXPECT_EQ(Client::whole_answers(answers), sidecar::bridge::kKeepAliveMax) << answers.substr(0, 2000);
  // The advertised maximum is expected to be the same in each answer, not to count down, so one
  // fixed string can be searched for.
  const std::string kept = "Keep-Alive: timeout=5, max=" + std::to_string(sidecar::bridge::kKeepAliveMax) + "\r\n";
  std::size_t keep_alive = 0;
  for (auto at = answers.find(kept); at != std::string::npos; at = answers.find(kept, at + 1)) ++keep_alive;
  // The last answer announces the close instead. With a limit of 5, six requests would give five
  // answers, four of them with this field.
  EXPECT_EQ(keep_alive, static_cast<std::size_t>(sidecar::bridge::kKeepAliveMax - 1));
  EXPECT_NE(answers.rfind("Connection: close\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tovrin::testing
