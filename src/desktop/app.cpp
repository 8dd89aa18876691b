#include "desktop/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "desktop/app_config.h"
#include "desktop/dispatch/setup_gate.h"
#include "desktop/paths.h"
#include "desktop/exit.h"
#include "desktop/setup.h"
#include "desktop/shell/gtk_platform.h"
#include "desktop/shell/invoke_key.h"
#include "desktop/shell/message_dialog.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/web_shell.h"
#include "runtime/sidecar.h"

namespace tovrin::desktop {
namespace {

// The configuration is built on a thread of its own with an 8 MiB stack.
std::optional<AppConfig> build_config_on_thread() {
  struct Job {
    Result<AppConfig> result = fail("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = build_app_config();
        return nullptr;
      },
      &job
  );
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop(std::string("failed to create the configuration thread: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the application configuration failed during creation: %s\n", job.result.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

struct Options {
  bool automation = false;
  bool help = false;
};

constexpr std::string_view kUsage =
    "usage: tovrin-desktop [--automation] [GTK options]\n"
    "\n"
    "Tovrin, the interview companion and job-application assistant.\n"
    "\n"
    "options:\n"
    "  --automation  let WebDriver drive the window (end-to-end tests)\n"
    "  -h, --help    print this help and exit\n";

Options parse_options(int& argc, char** argv) {
  Options options;
  // Our own options are taken out before GTK sees the rest.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0)
      options.automation = true;
    else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      options.help = true;
    else
      argv[out++] = argv[i];
  }
  argc = out;
  argv[argc] = nullptr;
  return options;
}

gboolean on_exit_signal(gpointer data) {
  auto* shell = static_cast<WebShell*>(data);
  if (shell->main_window())
    shell->close();
  else
    gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_desktop_app(int argc, char** argv) {
  // Before any thread: the user's own key variable must reach no child.
  runtime::withhold_reasoner_key_from_children();
  const Options options = parse_options(argc, argv);
  // Asked before anything is created: no lock, no data folder, no window.
  if (options.help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  auto key = new_invoke_key();
  if (!key) fatal_stop(key.error());

  auto data = data_directory();
  if (!data) {
    show_refusal(argc, argv, "single instance: " + data.error());
    std::_Exit(1);
  }
  auto instance = SingleInstance::acquire(runtime_directory(), *data, kAppId);
  if (!instance) {
    // A start from the menu has no terminal: the refusal is shown too.
    show_refusal(argc, argv, "single instance: " + instance.error());
    std::_Exit(1);
  }
  if (instance->role() == SingleInstance::Role::secondary_handed_over) return 0;

  const std::optional<AppConfig> config = build_config_on_thread();

  if (!gtk_init_check(&argc, &argv)) fatal_stop("building the application failed: cannot open a display");

  WebShell shell(ShellOptions{
      .window = config->window, .invoke_key = *key, .automation = options.automation, .icon_png = window_icon_png()});
  GtkPlatform platform(shell);
  DesktopObjects objects(platform, &post_to_main_loop);
  shell.set_handler(&objects.handler());
  instance->listen([&shell] { shell.bring_forward(); });

  // Set-up runs beside the window; it must have ended before the exit stops
  // what it started.
  std::optional<SetupRun> setup;
  int exit_status = 0;
  bool exited = false;
  auto exit_once = [&] {
    if (exited) return;
    exited = true;
    if (setup) setup->join();
    handle_exit(objects);
  };
  shell.set_on_closed([&] {
    exit_once();
    gtk_main_quit();
  });
  g_unix_signal_add(SIGTERM, &on_exit_signal, &shell);
  g_unix_signal_add(SIGINT, &on_exit_signal, &shell);
  g_unix_signal_add(SIGHUP, &on_exit_signal, &shell);

  // The page loads while set-up runs; its calls wait at the gate.
  shell.create_main_window();
  shell.load_page();
  SetupGate& gate = objects.gate();
  setup.emplace(
      objects, SetupEvents{
                   .services_ready = [&gate] { post_to_main_loop([&gate] { gate.open(); }); },
                   .browser_starting =
                       [&shell] { post_to_main_loop([&shell] { shell.set_status("starting the managed browser…"); }); },
                   // The managed browser's window, opened by set-up, would
                   // otherwise stay above Tovrin's at every start.
                   .browser_ready =
                       [&gate, &shell] {
                         post_to_main_loop([&gate, &shell] {
                           shell.set_status("");
                           gate.browser_ready();
                           shell.bring_forward();
                         });
                       },
                   .browser_failed =
                       [&gate, &shell](std::string message) {
                         post_to_main_loop([&gate, &shell, message = std::move(message)] {
                           std::fprintf(stderr, "Tovrin's managed browser is unavailable: %s\n", message.c_str());
                           std::fflush(stderr);
                           shell.set_status("");
                           gate.browser_failed(message);
                           show_notice(shell.main_window(), "Tovrin's managed browser is unavailable", message);
                         });
                       },
                   .failed =
                       [&](std::string message) {
                         post_to_main_loop([&, message = std::move(message)] {
                           std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
                           std::fflush(stderr);
                           exit_status = 1;
                           gate.fail(message);
                           // Closing runs the exit, which stops what set-up started.
                           if (shell.main_window())
                             shell.close();
                           else
                             gtk_main_quit();
                         });
                       },
               }
  );
  gate.set_on_first_call([&setup] { setup->page_up(); });
  gtk_main();
  exit_once();
  return exit_status;
}

}  // namespace tovrin::desktop
