#pragma once
// The window shell: one GTK window labelled "main" with a WebKit view that
// shows the embedded page at tovrin://localhost and carries page calls to the
// command handler. It never leaves that origin.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"
#include "desktop/command_handler.h"
#include "desktop/shell/kept_answers.h"

namespace tovrin::desktop {

inline constexpr const char* kPageOrigin = "tovrin://localhost";
inline constexpr const char* kStartPage = "tovrin://localhost/index.html";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Tovrin";
  int width = 1180;
  int height = 760;
  int min_width = 720;
  int min_height = 540;
};

struct ShellOptions {
  WindowConfig window;
  std::string invoke_key;
  bool automation = false;                  // allow WebDriver to drive the view
  std::span<const unsigned char> icon_png;  // lives for the process; empty for none
  CommandHandler* handler = nullptr;
};

class WebShell {
 public:
  explicit WebShell(ShellOptions options);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  void set_handler(CommandHandler* handler) { options_.handler = handler; }

  // Creates the window and its view; must run on the GTK main thread.
  void create_main_window();
  void load_page();

  // The window labelled `label`, or null when there is none (closed or never
  // created).
  GtkWindow* main_window(std::string_view label = "main") const;

  // Show, restore from minimized, focus; each step's failure is ignored.
  void bring_forward();

  // A few words after the window's title ("starting the managed browser…"),
  // or the title alone when empty.
  void set_status(std::string_view status);

  // Runs once when the last window closes.
  void set_on_closed(std::function<void()> callback) { on_closed_ = std::move(callback); }

  // Closes the window (as the user would), which ends in on_closed.
  void close();

 private:
  static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(
      WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self
  );
  static gboolean on_decide_policy(
      WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self
  );
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);

  void handle_call(JSCValue* message, WebKitScriptMessageReply* reply);

  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> on_closed_;
  std::shared_ptr<KeptAnswers> kept_answers_ = std::make_shared<KeptAnswers>();
};

// The script injected at document start: a frozen global with the command
// function, bound to this run's key. Exposed for tests.
std::string injected_script(std::string_view invoke_key);

// Runs `job` on the thread that runs the GTK main loop, after what was posted
// to it before (answers included), even when called from that thread.
void post_to_main_loop(std::function<void()> job);

// The Content-Security-Policy sent with every page response.
std::string_view content_security_policy();

}  // namespace tovrin::desktop
