// A desktop's start as far as the single-instance hand-over, without the
// window: `single_instance_probe <runtime folder> <data folder>` prints
// "primary" and then "second launch" for each launch handed over to it until
// SIGTERM, or prints "handed over" and ends 0, or prints why on standard
// error and ends 1.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>

#include "common/identity.h"
#include "desktop/shell/single_instance.h"

namespace {

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: single_instance_probe RUNTIME_DIR DATA_DIR\n");
    return 2;
  }
  auto instance = tovrin::desktop::SingleInstance::acquire(argv[1], argv[2], tovrin::identity::kAppIdentifier);
  if (!instance) {
    std::fprintf(stderr, "single instance: %s\n", instance.error().c_str());
    return 1;
  }
  if (instance->role() == tovrin::desktop::SingleInstance::Role::secondary_handed_over) {
    std::printf("handed over\n");
    return 0;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  instance->listen([] {
    std::printf("second launch\n");
    std::fflush(stdout);
  });
  g_unix_signal_add(SIGTERM, &quit, loop);
  std::printf("primary\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
