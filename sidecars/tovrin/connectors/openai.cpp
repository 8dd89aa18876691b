#include "sidecars/tovrin/connectors/openai.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "common/base64.h"
#include "common/http/client.h"
#include "common/http/status.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "sidecars/tovrin/connectors/event_stream.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {
namespace {

constexpr std::string_view kKeyPlaces = "API key may be sent only over HTTPS or to a loopback address";

Result<std::string> read_image(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxImageBytes);
  if (!bytes) return fail("Could not read image " + path.string() + ": " + bytes.error());
  if (bytes->size() > kMaxImageBytes) return fail("Image " + path.string() + " exceeds 20 MiB");
  return bytes;
}

// {"model":..,"messages":[system, user],"temperature":0.2,"max_tokens":450,
// "stream":true}, the user content a text, or text and image parts. The
// instruction goes in the system message only: twice, it cost tokens and
// pushed the candidate's context further from the question.
Result<std::string> request_body(const std::string& model, const ReasonerRequest& request) {
  const std::string prompt = request.user_text();
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("messages");
  w.begin_array();
  w.begin_object();
  w.key("role");
  w.string("system");
  w.key("content");
  w.string(SYSTEM_PROMPT);
  w.end_object();
  w.begin_object();
  w.key("role");
  w.string("user");
  w.key("content");
  if (request.image_path) {
    const auto path = std::filesystem::absolute(*request.image_path);
    const std::string bytes = TRY(read_image(path));
    w.begin_array();
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(prompt);
    w.end_object();
    w.begin_object();
    w.key("type");
    w.string("image_url");
    w.key("image_url");
    w.begin_object();
    w.key("url");
    w.string("data:" + image_media_type(path) + ";base64," + base64::encode(bytes));
    w.end_object();
    w.end_object();
    w.end_array();
  } else {
    w.string(prompt);
  }
  w.end_object();
  w.end_array();
  w.key("temperature");
  w.number(0.2);
  w.key("max_tokens");
  w.integer(450);
  w.key("stream");
  w.boolean(true);
  w.end_object();
  return out;
}

// choices[0].message.content, trimmed.
Result<std::string> answer_text(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("Chat completions reply is not JSON: " + parsed.error());
  const json::Value& reply = *parsed;
  const json::Value* content = nullptr;
  if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    const json::Value& first = reply["choices"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object() &&
        first["message"].contains("content"))
      content = &first["message"]["content"];
  }
  if (!content || !content->is_string())
    return fail("Chat completions reply has no text at choices[0].message.content");
  return text::trim_copy(content->get_ref<const std::string&>());
}

std::string_view failure_prefix(http::FailureKind kind) {
  switch (kind) {
    case http::FailureKind::refused: return "Chat completions request could not be sent: ";
    case http::FailureKind::reading: return "Chat completions reply could not be read: ";
    case http::FailureKind::transport: break;
  }
  return "Chat completions endpoint is unavailable: ";
}

}  // namespace

OpenAICompatibleConnector::OpenAICompatibleConnector(
    std::string base_url, std::string model, std::string api_key_env, ChatSettings settings
)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_env_(std::move(api_key_env)),
      settings_(std::move(settings)) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

Result<std::string> OpenAICompatibleConnector::answer(const ReasonerRequest& request) {
  return answer_streaming(request, {});
}

namespace {

// The reply as it arrives: server-sent events when the endpoint streams, or
// one JSON document from an endpoint that ignores "stream".
class ReplyReader {
 public:
  explicit ReplyReader(const AnswerProgress& progress) : progress_(progress), events_(kMaxReplyBytes) {}

  bool begin(int status, const std::vector<http::Header>& headers) {
    status_ = status;
    for (const http::Header& header : headers)
      if (header.name == "content-type") streamed_ = text::ascii_lower(header.value).starts_with("text/event-stream");
    return true;
  }

  bool write(std::string_view bytes) {
    if (!streamed_ || status_ < 200 || status_ > 299) {
      if (whole_.size() + bytes.size() > kMaxReplyBytes) return stop("Chat completions reply exceeds 8 MiB");
      whole_.append(bytes);
      return true;
    }
    auto events = events_.feed(bytes);
    if (!events) return stop(events.error());
    for (const std::string& data : *events) {
      if (done_) break;
      ChatDelta delta = read_chat_delta(data);
      if (delta.kind == ChatDelta::Kind::failed) return stop(std::move(delta.text));
      if (delta.kind == ChatDelta::Kind::done) {
        done_ = true;
        break;
      }
      finished_ = finished_ || delta.finished;
      if (delta.text.empty()) continue;
      answer_ += delta.text;
      if (answer_.size() > kMaxReplyBytes) return stop("Chat completions answer exceeds 8 MiB");
      if (progress_.grew) progress_.grew(answer_);
    }
    return true;
  }

  // The failure that ended the transfer from our side, if any.
  const std::optional<std::string>& stopped() const { return stopped_; }

  Result<std::string> result(const http::Response& reply) {
    if (status_ < 200 || status_ > 299) {
      std::string message = "Chat completions request failed with HTTP " + http::status_text(reply.status);
      if (std::string body = excerpt(whole_); !body.empty()) message += ": " + body;
      return fail(std::move(message));
    }
    if (!streamed_) {
      if (!text::is_valid_utf8(whole_)) return fail("Chat completions reply could not be read: not UTF-8");
      return answer_text(whole_);
    }
    // A stream cut off before its end would pass for a short answer.
    if (!done_ && !finished_) return fail("Chat completions stream ended before the answer did");
    if (!text::is_valid_utf8(answer_)) return fail("Chat completions answer is not UTF-8");
    return text::trim_copy(answer_);
  }

 private:
  bool stop(std::string failure) {
    stopped_ = std::move(failure);
    return false;
  }

  const AnswerProgress& progress_;
  EventStreamReader events_;
  int status_ = 0;
  bool streamed_ = false;
  bool done_ = false;
  bool finished_ = false;
  std::string whole_;
  std::string answer_;
  std::optional<std::string> stopped_;
};

}  // namespace

Result<std::string> OpenAICompatibleConnector::answer_streaming(
    const ReasonerRequest& request, const AnswerProgress& progress
) {
  auto url = parse_url(base_url_ + "/chat/completions");
  if (!url) return fail("Chat completions base URL is invalid: " + url.error());
  if (url->scheme() != "https" && url->scheme() != "http")
    return fail("Chat completions base URL must use http or https");

  std::optional<std::string> token;
  if (const char* value = std::getenv(api_key_env_.c_str()); value && *value) token = value;
  if (token && url->scheme() != "https" && !http::is_loopback(*url)) return fail(std::string(kKeyPlaces));

  ReplyReader reader(progress);
  bool asked_to_stop = false;
  http::BodyStream stream;
  stream.begin = [&](int status, const std::vector<http::Header>& headers) { return reader.begin(status, headers); };
  stream.write = [&](std::string_view bytes) { return reader.write(bytes); };
  stream.keep_going = [&] {
    if (progress.keep_going && !progress.keep_going()) asked_to_stop = true;
    return !asked_to_stop;
  };

  http::Request post;
  post.method = "POST";
  post.url = std::move(*url);
  post.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream, application/json"}};
  post.bearer_token = std::move(token);
  post.body = TRY(request_body(model_, request));
  post.limits = http::TimeLimits::whole(settings_.limit);
  post.stream = &stream;

  auto client = http::Client::create({settings_.ca_file});
  if (!client) return fail("Chat completions client could not start: " + client.error());
  auto reply = client->send(post);
  if (asked_to_stop) return fail(std::string(kAnswerStopped));
  if (reader.stopped()) return fail(*reader.stopped());
  if (!reply) return http::fail_with(failure_prefix(reply.error().kind), reply.error());
  return reader.result(*reply);
}

std::string image_media_type(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".jpe", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".heic", "image/heic"},
      {".heif", "image/heif"},
      {".avif", "image/avif"},
  }};
  const std::string extension = text::ascii_lower(path.extension().string());
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "image/png";
}

}  // namespace tovrin::sidecar::connectors
