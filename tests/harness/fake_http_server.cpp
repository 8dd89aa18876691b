#include "harness/fake_http_server.h"
#include "harness/loopback_http.h"

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tovrin::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

FakeHttpServer::FakeHttpServer(
    ScriptedReply default_reply, std::optional<std::pair<std::string, std::string>> tls, std::string host
)
    : host_(std::move(host)), default_reply_(std::move(default_reply)) {
  if (tls)
    server_ = std::make_unique<httplib::SSLServer>(tls->first.c_str(), tls->second.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  if (!server_->is_valid()) throw std::runtime_error("fake server: TLS set-up failed");
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let another
  // server share the port silently.
  server_->set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  prepare_for_bursts(*server_);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path,       {}, {req.params.begin(), req.params.end()},
                             req.body,   req.remote_port};
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      recorded.headers.emplace(lower, value);
    }
    ScriptedReply reply;
    {
      std::lock_guard lock(mutex_);
      reply = next_reply(recorded);
      requests_.push_back(std::move(recorded));
    }
    changed_.notify_all();
    auto wait_release = [this] {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kPatience, [this] { return released_; });
    };
    auto pause = [this](std::chrono::milliseconds length) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, length, [this] { return released_; });
    };
    if (reply.stall == ScriptedReply::Stall::before_headers) wait_release();
    if (reply.pause_before_headers.count() > 0) pause(reply.pause_before_headers);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.pieces.empty()) {
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          reply.content_type,
          [this, pieces, next, pause, wait_release, every = reply.pause_between_pieces,
           after = reply.after_pieces](std::size_t, httplib::DataSink& sink) {
            if (*next > 0 && every.count() > 0) pause(every);
            if (*next >= pieces->size()) {
              if (after == ScriptedReply::After::stalled) wait_release();
              if (after != ScriptedReply::After::endless || is_released()) {
                sink.done();
                return true;
              }
              const std::string& last = pieces->back();
              return sink.write(last.data(), last.size());
            }
            const std::string& piece = (*pieces)[(*next)++];
            return sink.write(piece.data(), piece.size());
          }
      );
    } else if (reply.stall == ScriptedReply::Stall::inside_body) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(
          body->size(), reply.content_type,
          [body, wait_release](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Half now, the rest once released.
            if (offset == 0 && body->size() > 1) {
              sink.write(body->data(), body->size() / 2);
              return true;
            }
            wait_release();
            sink.write(body->data() + offset, body->size() - offset);
            return true;
          }
      );
    } else if (reply.pause_before_body.count() > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(
          body->size(), reply.content_type,
          [body, pause, after = reply.pause_before_body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) pause(after);
            sink.write(body->data() + offset, body->size() - offset);
            return true;
          }
      );
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  };
  for (const char* pattern : {".*"}) {
    server_->Get(pattern, handle);
    server_->Post(pattern, handle);
    server_->Put(pattern, handle);
    server_->Patch(pattern, handle);
    server_->Delete(pattern, handle);
  }
  port_ = bind_for_bursts(*server_, host_, 0);
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHttpServer::~FakeHttpServer() {
  release();
  server_->stop();
  thread_.join();
}

std::string FakeHttpServer::origin() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "https" : "http") + "://" +
         (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void FakeHttpServer::script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void FakeHttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool FakeHttpServer::is_released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

void FakeHttpServer::set_responder(std::function<ScriptedReply(const RecordedRequest&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

ScriptedReply FakeHttpServer::next_reply(const RecordedRequest& request) {
  if (script_.empty()) return responder_ ? responder_(request) : default_reply_;
  ScriptedReply reply = std::move(script_.front());
  script_.erase(script_.begin());
  return reply;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeHttpServer::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return requests_.size() >= count; });
}

ScriptedReply scripted_reply(int status, std::string body, ScriptedReply::Stall stall) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.stall = stall;
  return reply;
}

ScriptedReply chat_completion_reply(const std::string& content) {
  nlohmann::json body = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"choices",
       {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
  return scripted_reply(200, body.dump());
}

}  // namespace tovrin::testing

namespace tovrin::testing {

std::vector<std::string> chat_stream_events(const std::vector<std::string>& words) {
  std::vector<std::string> events;
  auto chunk = [](const nlohmann::json& delta, const nlohmann::json& finish) {
    nlohmann::json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion.chunk"},
        {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    return "data: " + body.dump() + "\n\n";
  };
  events.push_back(chunk({{"role", "assistant"}, {"content", ""}}, nullptr));
  for (const std::string& word : words) events.push_back(chunk({{"content", word}}, nullptr));
  events.push_back(chunk(nlohmann::json::object(), "stop"));
  events.push_back("data: [DONE]\n\n");
  return events;
}

}  // namespace tovrin::testing
