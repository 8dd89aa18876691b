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

// {"model":..,"messages":[system, user],"temperature":0.2,"max_tokens":450},
// the user content a text, or text and image parts.
Result<std::string> request_body(const std::string& model, const ReasonerRequest& request) {
  const std::string prompt = request.prompt();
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

OpenAICompatibleConnector::OpenAICompatibleConnector(std::string base_url, std::string model, std::string api_key_env,
                                                     ChatSettings settings)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_env_(std::move(api_key_env)),
      settings_(std::move(settings)) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

Result<std::string> OpenAICompatibleConnector::answer(const ReasonerRequest& request) {
  auto url = parse_url(base_url_ + "/chat/completions");
  if (!url) return fail("Chat completions base URL is invalid: " + url.error());
  if (url->scheme() != "https" && url->scheme() != "http")
    return fail("Chat completions base URL must use http or https");

  std::optional<std::string> token;
  if (const char* value = std::getenv(api_key_env_.c_str()); value && *value) token = value;
  if (token && url->scheme() != "https" && !http::is_loopback(*url)) return fail(std::string(kKeyPlaces));

  http::Request post;
  post.method = "POST";
  post.url = std::move(*url);
  post.headers = {{"Content-Type", "application/json"}};
  post.bearer_token = std::move(token);
  post.body = TRY(request_body(model_, request));
  post.limits = http::TimeLimits::whole(settings_.limit);
  post.max_body_bytes = kMaxReplyBytes;

  auto client = http::Client::create({settings_.ca_file});
  if (!client) return fail("Chat completions client could not start: " + client.error());
  auto reply = client->send(post);
  if (!reply) return http::fail_with(failure_prefix(reply.error().kind), reply.error());
  if (reply->status < 200 || reply->status > 299) {
    std::string message = "Chat completions request failed with HTTP " + http::status_text(reply->status);
    if (std::string body = excerpt(reply->body); !body.empty()) message += ": " + body;
    return fail(std::move(message));
  }
  return answer_text(reply->body);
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
