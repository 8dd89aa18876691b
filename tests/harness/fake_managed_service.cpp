#include "harness/fake_managed_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovrin::testing {
namespace {

using nlohmann::json;

ScriptedReply json_reply(int status, const json& body) { return scripted_reply(status, body.dump()); }

}  // namespace

FakeManagedService::FakeManagedService(std::optional<std::pair<std::string, std::string>> tls)
    : server_({}, std::move(tls)) {
  server_.set_responder([this](const RecordedRequest& request) { return answer(request); });
}

void FakeManagedService::add_session(const std::string& token, const std::string& workspace_id) {
  std::lock_guard lock(mutex_);
  sessions_[token] = workspace_id;
}

void FakeManagedService::set_page_size(std::size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = std::max<std::size_t>(size, 1);
}

void FakeManagedService::set_checkpoint(Checkpoint mode) {
  std::lock_guard lock(mutex_);
  checkpoint_ = mode;
}

std::vector<FakeManagedService::StoredEnvelope> FakeManagedService::envelopes(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const auto it = envelopes_.find(workspace_id);
  return it == envelopes_.end() ? std::vector<StoredEnvelope>{} : it->second;
}

void FakeManagedService::set_interceptor(std::function<std::optional<ScriptedReply>(const RecordedRequest&)> interceptor
) {
  std::lock_guard lock(mutex_);
  interceptor_ = std::move(interceptor);
}

void FakeManagedService::edit_envelopes(
    const std::string& workspace_id, const std::function<void(std::vector<StoredEnvelope>&)>& edit
) {
  std::lock_guard lock(mutex_);
  edit(envelopes_[workspace_id]);
  for (const auto& [workspace, stored] : envelopes_) {
    for (const auto& e : stored) next_sequence_ = std::max(next_sequence_, e.sequence + 1);
  }
}

ScriptedReply FakeManagedService::answer(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  const std::string auth = request.header("authorization").value_or("");
  const auto session = auth.starts_with("Bearer ") ? sessions_.find(auth.substr(7)) : sessions_.end();
  if (session == sessions_.end()) return json_reply(401, {{"error", "unauthorized"}});
  if (const auto interceptor = interceptor_) {
    lock.unlock();
    std::optional<ScriptedReply> reply = interceptor(request);
    if (reply) return std::move(*reply);
    lock.lock();
  }
  const std::string& workspace = session->second;
  const std::string& path = request.path;

  if (request.method == "GET" && path == "/api/v1/me") return json_reply(200, {{"workspace_id", workspace}});
  if (request.method == "PUT" && path == "/api/v1/sync/envelopes") {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return json_reply(400, {{"error", "body"}});
    StoredEnvelope e;
    try {
      e = {
          0,
          body.at("record_id").get<std::string>(),
          body.at("entity_kind").get<std::string>(),
          body.at("revision").get<std::int64_t>(),
          body.at("schema_version").get<std::int64_t>(),
          body.at("key_version").get<std::int64_t>(),
          body.at("nonce").get<std::string>(),
          body.at("ciphertext").get<std::string>(),
          body.at("content_hash").get<std::string>()};
    } catch (const json::exception&) {
      return json_reply(400, {{"error", "envelope"}});
    }
    auto& stored = envelopes_[workspace];
    const bool exists = std::ranges::any_of(stored, [&](const StoredEnvelope& s) {
      return std::tie(s.entity_kind, s.record_id, s.revision) == std::tie(e.entity_kind, e.record_id, e.revision);
    });
    if (exists) return json_reply(409, {{"error", "exists"}});
    e.sequence = next_sequence_++;
    stored.push_back(e);
    return json_reply(200, {{"sequence", e.sequence}});
  }
  if (request.method == "GET" && path == "/api/v1/sync/envelopes") {
    const auto after_param = request.params.find("after");
    const std::int64_t after = after_param == request.params.end() ? 0 : std::stoll(after_param->second);
    json page = json::array();
    std::int64_t last = after;
    for (const auto& e : envelopes_[workspace]) {
      if (e.sequence <= after || page.size() >= page_size_) continue;
      page.push_back(
          {{"sequence", e.sequence},
           {"record_id", e.record_id},
           {"entity_kind", e.entity_kind},
           {"revision", e.revision},
           {"schema_version", e.schema_version},
           {"key_version", e.key_version},
           {"nonce", e.nonce},
           {"ciphertext", e.ciphertext},
           {"content_hash", e.content_hash}}
      );
      last = e.sequence;
    }
    const std::int64_t checkpoint = checkpoint_ == Checkpoint::stuck   ? after
                                    : checkpoint_ == Checkpoint::ahead ? next_sequence_ + 1000
                                                                       : last;
    return json_reply(200, {{"envelopes", page}, {"checkpoint", checkpoint}});
  }
  if (request.method == "POST" && path == "/api/v1/support/tickets") {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return json_reply(400, {{"error", "body"}});
    return json_reply(
        201, {{"id", "T-" + std::to_string(++tickets_)},
              {"category", body.value("category", "")},
              {"subject", body.value("subject", "")},
              {"status", "open"},
              {"createdAt", "2026-12-14T10:00:00Z"}}
    );
  }
  if (request.method == "POST" && path == "/api/v1/analytics/events") return json_reply(202, json::object());
  return json_reply(404, {{"error", "not found"}});
}

}  // namespace tovrin::testing
