#include "common/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "common/text.h"

namespace tovrin::http {
namespace {

std::once_flag global_init_once;
CURLcode global_init_code = CURLE_OK;

// The connection cache, resolver cache and TLS sessions shared by every
// handle of one client; libcurl asks for a lock per kind of data.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

std::unexpected<Failure> refuse(std::string message) {
  return std::unexpected(Failure{FailureKind::refused, std::move(message)});
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Visible characters, spaces, tabs and bytes above 0x7F; no other control.
bool is_field_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// What one transfer has seen so far; libcurl's callbacks fill it.
struct Transfer {
  const Request* request = nullptr;
  bool headers_done = false;
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  bool over_cap = false;
  bool body_dropped = false;  // keep_body is off and the body began
  bool stopped = false;       // a stream callback answered false
  bool stream_begun = false;  // the final answer's headers went to the stream
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins: an interim one, or the next hop of a redirect.
    t.headers.clear();
    t.headers_done = false;
    t.status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = line.substr(space + 1, 3);
      if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }))
        t.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
  } else if (line.empty()) {
    if (t.status >= 200) {
      t.headers_done = true;
      const bool redirecting = t.request->max_redirects > 0 && t.status >= 300 && t.status < 400;
      const BodyStream* stream = t.request->stream;
      if (stream && !redirecting) {
        if (stream->begin && !stream->begin(t.status, t.headers)) {
          t.stopped = true;
          return 0;
        }
        t.stream_begun = true;
      }
      if (!t.request->keep_body && !redirecting) {
        t.body_dropped = true;
        return 0;  // ends the transfer here: the caller wants the status alone
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.push_back({text::ascii_lower(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1)))});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (const BodyStream* stream = t.request->stream) {
    // A redirect's own body is not the file.
    if (!t.stream_begun) return n;
    if (stream->write && !stream->write(std::string_view(data, n))) {
      t.stopped = true;
      return 0;
    }
    return n;
  }
  if (!t.request->keep_body) {
    t.body_dropped = true;
    return 0;
  }
  if (n > t.request->max_body_bytes - t.body.size()) {
    t.over_cap = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t.body.append(data, n);
  return n;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const BodyStream* stream = t.request->stream;
  if (stream && stream->keep_going && !stream->keep_going()) {
    t.stopped = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Status check_request(const Request& request) {
  static constexpr std::array<std::string_view, 6> kMethods{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  if (std::ranges::find(kMethods, request.method) == kMethods.end())
    return fail("HTTP method " + request.method + " is not supported");
  const auto& scheme = request.url.scheme();
  if (scheme != "http" && scheme != "https") return fail("URL scheme " + scheme + " is not supported");
  if ((request.method == "GET" || request.method == "HEAD") && request.body)
    return fail("a " + request.method + " request carries no body");
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return fail("header name is not valid");
    if (text::ascii_iequals(h.name, "authorization"))
      return fail("the authorization header is sent only as a bearer token");
    if (!is_field_value(h.value)) return fail("header " + h.name + " holds a character a header may not carry");
  }
  if (request.bearer_token) {
    if (!is_field_value(*request.bearer_token)) return fail("bearer token holds a character a header may not carry");
    if (request.max_redirects > 0) return fail("a request carrying a bearer token follows no redirect");
  }
  return {};
}

}  // namespace

struct Client::Shared {
  ClientOptions options;
  ShareLocks locks;
  CURLSH* share = nullptr;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

Result<Client> Client::create(ClientOptions options) {
  std::call_once(global_init_once, [] { global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_code != CURLE_OK)
    return fail(std::string("HTTP client could not start: ") + curl_easy_strerror(global_init_code));
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share = curl_share_init();
  if (!shared->share) return fail("HTTP client could not start: out of memory");
  CURLSHcode code = CURLSHE_OK;
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data);
  if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
  if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, &shared->locks);
  if (code != CURLSHE_OK) return fail(std::string("HTTP client could not start: ") + curl_share_strerror(code));
  return Client(std::move(shared));
}

HttpResult<Response> Client::send(const Request& request) const {
  if (auto checked = check_request(request); !checked) return refuse(checked.error());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return refuse("HTTP client could not start: out of memory");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return false;
    (void)header_list.release();
    header_list.reset(grown);
    return true;
  };
  bool listed = true;
  for (const auto& header : request.headers) listed = listed && add_header(header.name + ": " + header.value);
  if (request.bearer_token) listed = listed && add_header("Authorization: Bearer " + *request.bearer_token);
  // A body waits for no "100 Continue": a second of idle per request.
  listed = listed && add_header("Expect:");
  if (!listed) return refuse("HTTP client could not start: out of memory");

  Transfer t;
  t.request = &request;

  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url = request.url.href();
  const auto& opts = shared_->options;
  // libcurl's whole-transfer limit is the request's deadline, connect to last
  // byte, redirects included; 0 would mean none at all.
  const long limit_ms = std::max<long>(1, static_cast<long>(request.limits.whole_exchange.count()));

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_SHARE, shared_->share);
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  if (opts.ca_file) {
    opt(CURLOPT_CAINFO, opts.ca_file->c_str());
    opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (is_loopback(request.url)) opt(CURLOPT_NOPROXY, "*");
  if (request.max_redirects > 0) {
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    opt(CURLOPT_FOLLOWLOCATION, 0L);
  }
  opt(CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "GET") {
    opt(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    opt(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      const std::string* body = request.body ? &*request.body : nullptr;
      opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      opt(CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
  }
  opt(CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  opt(CURLOPT_TIMEOUT_MS, limit_ms);
  opt(CURLOPT_HEADERFUNCTION, on_header);
  opt(CURLOPT_HEADERDATA, &t);
  opt(CURLOPT_WRITEFUNCTION, on_body);
  opt(CURLOPT_WRITEDATA, &t);
  if (request.stream) {
    opt(CURLOPT_NOPROGRESS, 0L);
    opt(CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    opt(CURLOPT_XFERINFODATA, &t);
    std::string range;
    if (request.stream->from_byte) range = std::to_string(*request.stream->from_byte) + "-";
    opt(CURLOPT_RANGE, range.empty() ? static_cast<const char*>(nullptr) : range.c_str());
    if (request.stream->stall_limit.count() > 0) {
      opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
      opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stream->stall_limit.count()));
    }
  }
  if (set != CURLE_OK) return refuse(std::string("HTTP client could not be set up: ") + curl_easy_strerror(set));

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.body_dropped)) {
    // A redirect being followed has not reached the answer yet.
    const bool redirecting = request.max_redirects > 0 && t.status >= 300 && t.status < 400;
    const bool in_body = t.headers_done && !redirecting;
    if (t.stopped) return std::unexpected(Failure{FailureKind::reading, "stopped"});
    if (code == CURLE_OPERATION_TIMEDOUT && request.stream && request.stream->stall_limit.count() > 0 &&
        std::string_view(error_buffer).find("too slow") != std::string_view::npos)
      return std::unexpected(Failure{
          in_body ? FailureKind::reading : FailureKind::transport,
          "no data for " + std::to_string(request.stream->stall_limit.count()) + " s"});
    if (code == CURLE_OPERATION_TIMEDOUT) {
      const std::string limit = duration_text(request.limits.whole_exchange);
      if (in_body)
        return std::unexpected(Failure{FailureKind::reading, "the answer body was not complete within " + limit});
      return std::unexpected(Failure{FailureKind::transport, "no answer within " + limit});
    }
    if (t.over_cap)
      return std::unexpected(Failure{
          FailureKind::reading, "the answer body exceeds " + std::to_string(request.max_body_bytes) + " bytes", true});
    std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    const bool redirect_refused =
        request.max_redirects > 0 && (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL);
    return std::unexpected(Failure{
        in_body ? FailureKind::reading : FailureKind::transport, cause, false, redirect_refused});
  }
  if (!request.stream && request.keep_body && request.body_is_text && !text::is_valid_utf8(t.body))
    return std::unexpected(Failure{FailureKind::reading, "the answer body is not valid UTF-8"});

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return Response{static_cast<int>(status), std::move(t.headers), std::move(t.body)};
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

bool is_loopback(const Url& url) {
  const std::string host = url.hostname();
  if (host == "localhost" || host == "[::1]") return true;
  // The parser turns every host ending in a number into an IPv4 address, so
  // a host of digits and dots is one, written in four parts.
  return host.starts_with("127.") &&
         std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::unexpected<std::string> fail_with(std::string_view prefix, const Failure& failure) {
  return fail(std::string(prefix) + failure.message);
}

}  // namespace tovrin::http
