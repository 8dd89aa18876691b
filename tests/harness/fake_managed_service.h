#pragma once
// A fake of the managed workspace service on 127.0.0.1 (or HTTPS under the
// test authority), under /api/: identity, envelope upload and listing,
// support tickets and analytics events, with the state a real service keeps
// (envelopes per workspace, growing sequence numbers, 409 for an envelope
// already stored). Anything scripted on server() answers first, so tests can
// also make it slow, redirect, reject or answer malformed bodies.

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "harness/fake_http_server.h"

namespace tovrin::testing {

class FakeManagedService {
 public:
  // A page as the service gives it: up to this many envelopes; a full page
  // tells the client to ask again, a shorter one whose checkpoint is its last
  // sequence ends the stream.
  static constexpr std::size_t kPageSize = 500;

  // How GET v1/sync/envelopes names the next page's `after`.
  enum class Checkpoint {
    normal,  // the last sequence of the page (or `after` when empty)
    stuck,   // always `after`: a client must notice it makes no progress
    ahead,   // past everything stored: a client must notice the gap
  };

  struct StoredEnvelope {
    std::int64_t sequence = 0;
    std::string record_id, entity_kind;
    std::int64_t revision = 0, schema_version = 0, key_version = 0;
    std::string nonce, ciphertext, content_hash;
  };

  explicit FakeManagedService(std::optional<std::pair<std::string, std::string>> tls = std::nullopt);

  // "{origin}/api": what the managed connector's reference holds.
  std::string base_url() const { return server_.origin() + "/api"; }
  FakeHttpServer& server() { return server_; }

  // A session token and the workspace it belongs to; unknown tokens get 401.
  void add_session(const std::string& token, const std::string& workspace_id);
  void set_page_size(std::size_t size);
  void set_checkpoint(Checkpoint mode);

  // Consulted first for every authorised request, on the server's thread
  // and outside the service's own lock (it may call back into the program
  // under test): a reply replaces the service's answer, none lets it answer.
  void set_interceptor(std::function<std::optional<ScriptedReply>(const RecordedRequest&)> interceptor);
  // Changes what the service holds for a workspace (a service that lost or
  // altered envelopes, or holds another device's). Later uploads take
  // sequences above every one the edit left.
  void edit_envelopes(const std::string& workspace_id, const std::function<void(std::vector<StoredEnvelope>&)>& edit);

  std::vector<StoredEnvelope> envelopes(const std::string& workspace_id) const;
  // Raw requests, in arrival order.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedReply answer(const RecordedRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> sessions_;  // token -> workspace
  std::map<std::string, std::vector<StoredEnvelope>> envelopes_;
  std::int64_t next_sequence_ = 1;
  std::size_t page_size_ = kPageSize;
  Checkpoint checkpoint_ = Checkpoint::normal;
  int tickets_ = 0;
  std::function<std::optional<ScriptedReply>(const RecordedRequest&)> interceptor_;
};

}  // namespace tovrin::testing
