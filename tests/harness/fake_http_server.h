#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests of clients of outside
// services (chat completions, ...). It records every request and answers
// each with the next scripted reply, or the default reply once the script is
// used up. Replies can stall before their headers or inside their body until
// release() (or the server's end), so tests reach a client's time limits
// without sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/test_tls.h"

namespace httplib {
class Server;
}

namespace tovrin::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                 // without the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::multimap<std::string, std::string> params;   // the query, decoded
  std::string body;
  int remote_port = 0;  // the client's end: equal ports mean a reused connection

  std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
  enum class Stall { none, before_headers, inside_body };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Location
  Stall stall = Stall::none;
  // A slow server that is never silent for long: pauses before the headers
  // and between the headers and the body (cut short by release()).
  std::chrono::milliseconds pause_before_headers{0};
  std::chrono::milliseconds pause_before_body{0};
  // A body written in these pieces (in place of `body`), each flushed on
  // its own after pause_between_pieces: a streamed answer, split where the
  // test wants the client's reads to split.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause_between_pieces{0};
  // After its pieces, a streamed reply goes on writing its last piece again
  // and again (endless) or writes nothing more while keeping the
  // connection (stalled), until the client goes away or release().
  enum class After { end, endless, stalled };
  After after_pieces = After::end;
};

class FakeHttpServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate and key, listening on
  // `host` (a loopback address: "127.0.0.1", "127.9.9.9", "::1"). Throws
  // when it cannot listen.
  explicit FakeHttpServer(
      ScriptedReply default_reply = {}, std::optional<std::pair<std::string, std::string>> tls = std::nullopt,
      std::string host = "127.0.0.1"
  );
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" (or https; IPv6 hosts in brackets).
  std::string origin() const;

  // Queued replies, used once each in order.
  void script(ScriptedReply reply);
  // Answers every request the script does not, in place of the default
  // reply: fakes that keep state (a service's stored items) answer here.
  // Called on the server's threads, one request at a time.
  void set_responder(std::function<ScriptedReply(const RecordedRequest&)> responder);
  // Lets every stalled reply go on.
  void release();

  std::vector<RecordedRequest> requests() const;
  // Waits (up to a generous deadline) until `count` requests were recorded.
  bool wait_for_requests(std::size_t count) const;

 private:
  ScriptedReply next_reply(const RecordedRequest& request);
  bool is_released() const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  ScriptedReply default_reply_;
  std::function<ScriptedReply(const RecordedRequest&)> responder_;
  std::vector<ScriptedReply> script_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

// A reply of `status` with `body`, stalled as asked.
ScriptedReply scripted_reply(int status, std::string body, ScriptedReply::Stall stall = ScriptedReply::Stall::none);

// A chat-completions answer: {"choices":[{"message":{"role":"assistant","content":...}}]}.
ScriptedReply chat_completion_reply(const std::string& content);

// The same answer streamed as server-sent events, one chunk event per word
// of `words`, a finish_reason chunk and "data: [DONE]".
std::vector<std::string> chat_stream_events(const std::vector<std::string>& words);

// A fake chat-completions endpoint: every request is answered with
// `content` unless scripted otherwise. Its base URL is origin() + "/v1".
class FakeChatServer : public FakeHttpServer {
 public:
  explicit FakeChatServer(
      const std::string& content = "fake answer", std::optional<std::pair<std::string, std::string>> tls = std::nullopt,
      std::string host = "127.0.0.1"
  )
      : FakeHttpServer(chat_completion_reply(content), std::move(tls), std::move(host)) {}

  std::string base_url() const { return origin() + "/v1"; }
};

}  // namespace tovrin::testing
