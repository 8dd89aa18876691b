#include "desktop/shell/web_shell.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <variant>

#include "common/crypto.h"
#include "common/identity.h"
#include "common/log.h"
#include "desktop/shell/assets.h"

namespace tovrin::desktop {
namespace {

constexpr const char* kHandlerName = "tovrin";
// The page may reach only itself and the bridge (images are its screenshots),
// and run only its own files and the scripts written inline in the page we
// embedded, each allowed by the hash of its exact text.
constexpr std::string_view kCspScripts = "default-src 'self' tovrin:; script-src 'self' tovrin:";
constexpr std::string_view kCspOwn =
    "; style-src 'self' tovrin: 'unsafe-inline'; "
    "img-src 'self' tovrin: data: blob: ";
constexpr std::string_view kCspConnect = "; connect-src 'self' tovrin: ";
constexpr std::string_view kCspRest =
    "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr std::string_view kSpace = " ";
constexpr std::string_view kCspAfterScripts = join_v<
    kCspOwn, identity::kBridgeAddress, kSpace, identity::kBridgeLocalhostOrigin, kCspConnect, identity::kBridgeAddress,
    kSpace, identity::kBridgeLocalhostOrigin, kCspRest>;

std::string bytes_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// A string member of a plain object, or nothing.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(member)) out = bytes_of(member);
  g_object_unref(member);
  return out;
}

JSCValue* new_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The same for a text that can run to megabytes: its bytes are lent, not
// copied, for as long as the script engine holds them.
JSCValue* new_string(JSCContext* context, const std::shared_ptr<const std::string>& text) {
  auto* lent = new std::shared_ptr<const std::string>(text);
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
      lent
  );
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Answers a page call on the main thread. WebKit objects are touched only
// there; the dispatcher may answer from a worker thread, and a large answer
// is compared and kept on that thread too.
class ScriptAnswer final : public Answer {
 public:
  ScriptAnswer(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<KeptAnswers> kept)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        kept_(std::move(kept)) {}

  ~ScriptAnswer() override {
    // Unanswered (should not happen): release on the main thread.
    if (!answered_.exchange(true)) post(Outcome{"command was dropped without an answer"});
  }

  // The call this answers, as the page names it when it says which answer
  // it already holds.
  void set_call(std::string call, std::optional<std::string> seen) {
    call_ = std::move(call);
    seen_ = std::move(seen);
  }

  void resolve(std::string json) override {
    if (answered_.exchange(true)) return;
    std::optional<std::string_view> seen;
    if (seen_) seen = *seen_;
    post(Outcome{kept_->relay(call_, seen, std::move(json))});
  }
  void reject(std::string message) override {
    if (!answered_.exchange(true)) post(Outcome{std::move(message)});
  }

 private:
  // An error message, or the answer as it crosses.
  using Outcome = std::variant<std::string, KeptAnswers::Reply>;

  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Outcome outcome;
  };

  void post(Outcome outcome) {
    auto* pending = new Pending{reply_, context_, std::move(outcome)};
    reply_ = nullptr;
    context_ = nullptr;
    // Queued like every job for the main thread, so that answers and those
    // jobs keep the order they were given in.
    post_to_main_loop([pending] { deliver(pending); });
  }

  static void set_member(JSCValue* object, const char* name, JSCValue* value) {
    jsc_value_object_set_property(object, name, value);
    g_object_unref(value);
  }

  static void deliver(Pending* data) {
    std::unique_ptr<Pending> pending(data);
    JSCContext* context = pending->context;
    // { ok: false, error: message }, or { ok: true } with: value (the JSON
    // text; with a tag, the page keeps it under that tag), same (the text the
    // page holds is the answer), or a tag and splice, first, second (the
    // held text rebuilt). The injected wrapper turns each into the parsed
    // value or throws the exact message.
    JSCValue* result = jsc_value_new_object(context, nullptr, nullptr);
    const auto* error = std::get_if<std::string>(&pending->outcome);
    set_member(result, "ok", jsc_value_new_boolean(context, error == nullptr));
    if (error) {
      set_member(result, "error", new_string(context, *error));
    } else {
      const auto& reply = std::get<KeptAnswers::Reply>(pending->outcome);
      if (const auto* whole = std::get_if<KeptAnswers::Whole>(&reply)) {
        set_member(result, "value", new_string(context, whole->text));
        if (whole->tag) set_member(result, "tag", new_string(context, *whole->tag));
      } else if (const auto* changed = std::get_if<KeptAnswers::Changed>(&reply)) {
        const KeptAnswers::Splice& splice = changed->splice;
        set_member(result, "tag", new_string(context, changed->tag));
        JSCValue* offsets = jsc_value_new_array(context, G_TYPE_NONE);
        guint index = 0;
        for (const std::uint64_t offset : {splice.a, splice.b, splice.c, splice.d}) {
          JSCValue* number = jsc_value_new_number(context, static_cast<double>(offset));
          jsc_value_object_set_property_at_index(offsets, index++, number);
          g_object_unref(number);
        }
        set_member(result, "splice", offsets);
        set_member(result, "first", new_string(context, splice.first));
        set_member(result, "second", new_string(context, splice.second));
      } else {
        set_member(result, "same", jsc_value_new_boolean(context, TRUE));
      }
    }
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<KeptAnswers> kept_;
  std::string call_;
  std::optional<std::string> seen_;
  std::atomic<bool> answered_{false};
};

bool is_our_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kPageOrigin || u.starts_with(std::string(kPageOrigin) + "/");
}

}  // namespace

std::string_view content_security_policy() {
  // The embedded page cannot change while we run: its hashes are taken once.
  static const std::string policy = [] {
    std::string text(kCspScripts);
    if (auto page = load_asset(std::string_view(kStartPage).substr(std::string_view(kPageOrigin).size())))
      for (const std::string& hash : inline_script_hashes(page->body)) text += " " + hash;
    return text + std::string(kCspAfterScripts);
  }();
  return policy;
}

void post_to_main_loop(std::function<void()> job) {
  // An idle source on the default context, never g_main_context_invoke: that
  // would run the job on the calling thread whenever it can take the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); }
  );
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

std::string injected_script(std::string_view invoke_key) {
  // The handler is captured before any page script runs, and the global is
  // frozen and non-configurable, so page code cannot swap either.
  std::string script = R"JS((() => {
  const key = ")JS";
  script += invoke_key;  // Z85 never contains a quote or a backslash
  script += R"JS(";
  const handler = window.webkit.messageHandlers.tovrin;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  // Large answers this page load holds, by call. The desktop answers "same"
  // when the new answer is byte for byte the one held, or with the pieces
  // that changed between stretches of it; the text is parsed again either
  // way, so that no two callers share objects.
  const kept = new Map();
  const KEEP = 64;
  const remember = (call, tag, text) => {
    kept.delete(call);
    kept.set(call, { tag, text });
    if (kept.size > KEEP) kept.delete(kept.keys().next().value);
  };
  const rebuilt = (answer, held) => {
    const [a, b, c, d] = answer.splice;
    return held.slice(0, a) + answer.first + held.slice(b, c) + answer.second + held.slice(d);
  };
  const text = (answer, held) => {
    if (!answer || answer.ok !== true)
      throw answer && typeof answer.error === "string" ? answer.error : "command failed";
    if (typeof answer.value === "string") return answer.value;
    if (held && answer.same === true) return held.text;
    if (held && Array.isArray(answer.splice) && answer.splice.length === 4) return rebuilt(answer, held.text);
    throw "command failed";
  };
  const invoke = (name, args) => {
    let json;
    try {
      json = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    const message = { key, name: String(name), args: json === undefined ? "null" : json };
    const call = JSON.stringify([message.name, message.args]);
    const held = kept.get(call);
    if (held) message.seen = held.tag;
    return post(message).then((answer) => {
      const value = text(answer, held);
      if (typeof answer.tag === "string") remember(call, answer.tag, value);
      return parse(value);
    });
  };
  Object.defineProperty(window, "__TOVRIN__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // Links that would open a new window do nothing: the page opens outside
  // addresses only through its commands.
  document.addEventListener("click", (event) => {
    const anchor = event.target instanceof Element ? event.target.closest("a") : null;
    if (!anchor) return;
    const href = anchor.getAttribute("href") || "";
    if (href && /^(https?:\/\/|mailto:|tel:)/i.test(href) && anchor.target === "_blank") event.preventDefault();
  }, true);
})();
)JS";
  return script;
}

WebShell::WebShell(ShellOptions options) : options_(std::move(options)) {}

WebShell::~WebShell() = default;

void WebShell::create_main_window() {
  context_ = webkit_web_context_new();
  // One local page and no navigation: WebKit's page and resource caches
  // would only hold copies of what the page already has.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tovrin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tovrin");
  webkit_web_context_register_uri_scheme(context_, "tovrin", &WebShell::on_uri_scheme_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&WebShell::on_automation_started), this);
  }

  content_manager_ = webkit_user_content_manager_new();
  g_signal_connect(
      content_manager_, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(&WebShell::on_script_message), this
  );
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kHandlerName, nullptr);
  const std::string script = injected_script(options_.invoke_key);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr
  );
  webkit_user_content_manager_add_script(content_manager_, user_script);
  webkit_user_script_unref(user_script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_manager_,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr
  ));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is forms and lists: drawn without the compositor's GL layers it
  // looks the same, and its web process holds tens of MiB less (all of the
  // difference where GL is rendered in software).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebShell::on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WebShell::on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebShell::on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, options_.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), options_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.window.width, options_.window.height);
  GdkGeometry hints{};
  hints.min_width = options_.window.min_width;
  hints.min_height = options_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!options_.icon_png.empty()) {
    // A window without its icon is still a window: a PNG the loader refuses
    // leaves the toolkit's default.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
      const bool written =
          gdk_pixbuf_loader_write(loader, options_.icon_png.data(), options_.icon_png.size(), nullptr) != 0;
      if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window_), icon);
      }
      g_object_unref(loader);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebShell::on_window_destroy), this);
  gtk_widget_show_all(window_);
}

void WebShell::load_page() {
  if (view_) webkit_web_view_load_uri(view_, kStartPage);
}

GtkWindow* WebShell::main_window(std::string_view label) const {
  if (!window_ || label != options_.window.label) return nullptr;
  return GTK_WINDOW(window_);
}

void WebShell::set_status(std::string_view status) {
  GtkWindow* window = main_window();
  if (!window) return;
  std::string title = options_.window.title;
  if (!status.empty()) title += " \u2014 " + std::string(status);
  gtk_window_set_title(window, title.c_str());
}

void WebShell::bring_forward() {
  GtkWindow* window = main_window();
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void WebShell::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void WebShell::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u(uri ? uri : "");
  const std::string prefix = std::string(kPageOrigin);
  std::optional<ServedAsset> asset;
  if (u.starts_with(prefix)) {
    std::string_view path = u.substr(prefix.size());
    if (path.empty()) path = "/";
    path = path.substr(0, path.find_first_of("?#"));
    asset = load_asset(path);
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, body
  );
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().data());  // null-terminated
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean WebShell::on_script_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self
) {
  static_cast<WebShell*>(self)->handle_call(message, reply);
  return TRUE;
}

void WebShell::handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  auto answer = std::make_unique<ScriptAnswer>(reply, context, kept_answers_);
  // Only our own page, with this run's key, may call commands.
  if (!view_ || !is_our_page(webkit_web_view_get_uri(view_))) {
    answer->reject("command refused: not the application page");
    return;
  }
  if (!jsc_value_is_object(message)) {
    answer->reject("command refused: malformed call");
    return;
  }
  auto key = string_member(message, "key");
  auto name = string_member(message, "name");
  auto args = string_member(message, "args");
  if (!key || !crypto::constant_time_equals(*key, options_.invoke_key)) {
    answer->reject("command refused: invalid invoke key");
    return;
  }
  if (!name || !args) {
    answer->reject("command refused: malformed call");
    return;
  }
  answer->set_call(std::to_string(name->size()) + ":" + *name + *args, string_member(message, "seen"));
  CommandInvocation invocation{std::move(*name), std::move(*args), std::move(answer)};
  if (options_.handler)
    options_.handler->dispatch(invocation);
  else
    invocation.answer->reject(unknown_command(invocation.name));
}

gboolean WebShell::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer
) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The page, and the command function with it, must never be taken to
      // another origin: not by a link, a dropped file, or a script.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (!is_our_page(uri)) {
        log::warn("tovrin::shell", std::string("navigation refused: ") + (uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

void WebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tovrin-desktop");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebShell::on_automation_create_view), self);
}

WebKitWebView* WebShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<WebShell*>(self)->view_;
}

void WebShell::on_view_close(WebKitWebView*, gpointer self) { static_cast<WebShell*>(self)->close(); }

void WebShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The new page holds none of the old one's answers.
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebShell*>(self)->kept_answers_->forget_all();
}

void WebShell::on_window_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<WebShell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  if (shell->on_closed_) {
    auto callback = std::move(shell->on_closed_);
    callback();
  }
}

}  // namespace tovrin::desktop
