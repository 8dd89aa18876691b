#include "sidecars/tovrin/connectors/openai.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#include "common/base64.h"
#include "common/http/client.h"
#include "common/http/status.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/think_block.h"
#include "sidecars/tovrin/connectors/event_stream.h"
#include "sidecars/tovrin/connectors/limits.h"

namespace tovrin::sidecar::connectors {
namespace {

constexpr std::string_view kKeyPlaces = "API key may be sent only over HTTPS or to a loopback address";
// A reasoning model that spent its tokens on reasoning: said as such, not as
// an empty answer.
constexpr std::string_view kOnlyReasoning =
    "Chat completions model stopped while still reasoning, before it began to answer";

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

// choices[0].message.content without an opening reasoning block, trimmed.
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
  const std::string& whole = content->get_ref<const std::string&>();
  std::string answer = text::trim_copy(text::without_leading_think(whole));
  if (answer.empty() && !text::trim(whole).empty()) return fail(std::string(kOnlyReasoning));
  return answer;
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

using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds length) {
  const auto ms = length.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// What a service says in an error body: "error.message" (OpenAI and the
// servers that copy it), "error" as text, or a top-level "message" or
// "detail" (vLLM's older body, FastAPI servers); else the body itself.
std::string service_message(std::string_view body) {
  if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
    const json::Value& reply = *parsed;
    auto text_at = [](const json::Value& object, std::string_view key) -> const std::string* {
      if (!object.is_object()) return nullptr;
      const auto it = object.find(key);
      return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    if (const auto it = reply.find("error"); it != reply.end()) {
      if (const std::string* message = text_at(*it, "message")) return excerpt(*message);
      if (it->is_string()) return excerpt(it->get_ref<const std::string&>());
    }
    for (const char* key : {"message", "detail"})
      if (const std::string* message = text_at(reply, key)) return excerpt(*message);
  }
  return excerpt(body);
}

// The wait a 429 asks for: "retry-after-ms" (OpenAI's), else "Retry-After"
// in seconds or as an HTTP date.
std::optional<std::chrono::milliseconds> retry_wait(const http::Response& reply) {
  using std::chrono::milliseconds;
  if (auto ms = reply.header("retry-after-ms")) {
    const std::string value(text::trim(*ms));
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    if (!value.empty() && end && *end == '\0' && std::isfinite(parsed) && parsed >= 0 && parsed < 1e9)
      return milliseconds(static_cast<long long>(std::ceil(parsed)));
  }
  const auto header = reply.header("retry-after");
  if (!header) return std::nullopt;
  const std::string value(text::trim(*header));
  if (!value.empty() && value.size() <= 9 && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; }))
    return milliseconds(std::stoll(value) * 1000);
  std::tm when{};
  const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
  if (!end || *end != '\0') return std::nullopt;
  const std::time_t at = ::timegm(&when);
  const std::time_t now = std::time(nullptr);
  return milliseconds(std::max<long long>(0, static_cast<long long>(at - now)) * 1000);
}

std::string wait_text(std::chrono::milliseconds wait) { return std::to_string((wait.count() + 999) / 1000) + " s"; }

// The reply as it arrives: server-sent events when the endpoint streams, or
// one JSON document from an endpoint that ignores "stream".
class ReplyReader {
 public:
  explicit ReplyReader(const AnswerProgress& progress) : progress_(progress), events_(kMaxReplyBytes) {}

  bool begin(int status, const std::vector<http::Header>& headers) {
    status_ = status;
    headers_seen_ = true;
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
      if (delta.reasoning) tell_thinking();
      if (!delta.text.empty() && !add(think_.feed(delta.text))) return false;
      if (think_.thinking()) tell_thinking();
      if (finished_ && !add(think_.finish())) return false;
    }
    if (done_ && !add(think_.finish())) return false;
    return true;
  }

  bool headers_seen() const { return headers_seen_; }
  bool has_words() const { return !answer_.empty(); }
  Clock::time_point last_words() const { return last_words_; }
  // The failure that ended the transfer from our side, if any.
  const std::optional<std::string>& stopped() const { return stopped_; }
  bool stop(std::string failure) {
    stopped_ = std::move(failure);
    return false;
  }

  // The wait a 429 asked for, once the reply is in.
  std::optional<std::chrono::milliseconds> rate_limited(const http::Response& reply) const {
    return reply.status == 429 ? retry_wait(reply) : std::nullopt;
  }

  Result<std::string> result(const http::Response& reply, std::optional<std::chrono::milliseconds> wait) {
    if (status_ < 200 || status_ > 299) {
      std::string message = "Chat completions request failed with HTTP " + http::status_text(reply.status);
      if (std::string said = service_message(whole_); !said.empty()) message += ": " + said;
      if (wait) message += " (retry after " + wait_text(*wait) + ")";
      return fail(std::move(message));
    }
    if (!streamed_) {
      if (!text::is_valid_utf8(whole_)) return fail("Chat completions reply could not be read: not UTF-8");
      return answer_text(whole_);
    }
    // A stream cut off before its end would pass for a short answer.
    if (!done_ && !finished_) return fail("Chat completions stream ended before the answer did");
    (void)add(think_.finish());
    std::string answer = text::trim_copy(text::to_valid_utf8(answer_));
    if (answer.empty() && told_thinking_) return fail(std::string(kOnlyReasoning));
    return answer;
  }

 private:
  bool add(const std::string& words) {
    if (words.empty()) return true;
    answer_ += words;
    last_words_ = Clock::now();
    if (answer_.size() > kMaxReplyBytes) return stop("Chat completions answer exceeds 8 MiB");
    if (progress_.grew) progress_.grew(answer_);
    return true;
  }

  void tell_thinking() {
    if (told_thinking_ || !answer_.empty()) return;
    told_thinking_ = true;
    if (progress_.thinking) progress_.thinking();
  }

  const AnswerProgress& progress_;
  EventStreamReader events_;
  text::ThinkFilter think_;
  int status_ = 0;
  bool headers_seen_ = false;
  bool streamed_ = false;
  bool done_ = false;
  bool finished_ = false;
  bool told_thinking_ = false;
  std::string whole_;
  std::string answer_;
  Clock::time_point last_words_;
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

  http::Request post;
  post.method = "POST";
  post.url = std::move(*url);
  post.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream, application/json"}};
  post.bearer_token = std::move(token);
  post.body = TRY(request_body(model_, request));
  // Our own clock below ends the answer at its first-words, stall and
  // whole limits; the client's deadline only backs it up.
  const auto ceiling = std::chrono::milliseconds(std::chrono::seconds(kMaxAnswerSeconds));
  post.limits = http::TimeLimits::whole(std::max(settings_.limit, ceiling) + std::chrono::seconds(5));

  auto client = http::Client::create({settings_.ca_file});
  if (!client) return fail("Chat completions client could not start: " + client.error());

  const auto started = Clock::now();
  const auto budget = settings_.retry_budget.value_or(settings_.limit);
  bool asked_to_stop = false;
  auto keep_going = [&] {
    if (progress.keep_going && !progress.keep_going()) asked_to_stop = true;
    return !asked_to_stop;
  };
  for (int attempt = 0;; ++attempt) {
    ReplyReader reader(progress);
    http::BodyStream stream;
    stream.begin = [&](int status, const std::vector<http::Header>& headers) { return reader.begin(status, headers); };
    stream.write = [&](std::string_view bytes) { return reader.write(bytes); };
    stream.keep_going = [&] {
      if (!keep_going()) return false;
      const auto now = Clock::now();
      if (!reader.has_words() && now - started >= settings_.limit) {
        return reader.stop(
            reader.headers_seen()
                ? "Chat completions endpoint gave no answer within " + duration_text(settings_.limit)
                : "Chat completions endpoint is unavailable: no answer within " + duration_text(settings_.limit)
        );
      }
      if (reader.has_words() && now - reader.last_words() >= settings_.stall)
        return reader.stop("Chat completions stream wrote no new words for " + duration_text(settings_.stall));
      if (now - started >= ceiling)
        return reader.stop("Chat completions answer took longer than " + duration_text(ceiling));
      return true;
    };
    post.stream = &stream;
    auto reply = client->send(post);
    if (asked_to_stop) return fail(std::string(kAnswerStopped));
    if (reader.stopped()) return fail(*reader.stopped());
    if (!reply) return http::fail_with(failure_prefix(reply.error().kind), reply.error());
    const auto wait = reader.rate_limited(*reply);
    const auto after_wait = Clock::now() + wait.value_or(std::chrono::milliseconds(0));
    // Asked again only when the answer could still begin within its budget.
    if (attempt > 0 || !wait || after_wait - started >= budget) return reader.result(*reply, wait);
    while (Clock::now() < after_wait) {
      if (!keep_going()) return fail(std::string(kAnswerStopped));
      std::this_thread::sleep_for(std::min<Clock::duration>(after_wait - Clock::now(), std::chrono::milliseconds(50)));
    }
  }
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
