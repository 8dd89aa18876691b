// Loaded into tovrin-desktop with LD_PRELOAD by reload_stall_bench: a 1 ms
// timer on the GTK main loop's context. When two of its runs are further
// apart than kStall, the main thread was held by something else all that
// time; each such stall is appended to the file named by
// TOVRIN_STALL_PROBE as "start_ns length_ns cpu_ns" (CLOCK_MONOTONIC; the
// processor time the thread used in it, which leaves out the time a loaded
// machine did not run it at all), so the bench can add up the stalls that
// fall inside one reload. Other programs that
// inherit the variable (the web driver, WebKit's own processes) are left
// alone.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

constexpr gint64 kPeriodNs = 1'000'000;
constexpr gint64 kStallNs = 2'000'000;

int g_out = -1;
gint64 g_last = 0;
gint64 g_last_cpu = 0;

gint64 clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<gint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

gboolean tick(gpointer) {
  const gint64 now = clock_ns(CLOCK_MONOTONIC), cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  const gint64 gap = now - g_last;
  if (g_last != 0 && gap > kStallNs) {
    char line[96];
    const int n = std::snprintf(
        line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(g_last + kPeriodNs),
        static_cast<long long>(gap - kPeriodNs), static_cast<long long>(cpu - g_last_cpu)
    );
    if (n > 0) (void)!write(g_out, line, static_cast<size_t>(n));
  }
  g_last = now;
  g_last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void start_probe() {
  const char* path = std::getenv("TOVRIN_STALL_PROBE");
  if (!path || !*path) return;
  std::error_code ec;
  if (std::filesystem::read_symlink("/proc/self/exe", ec).filename() != "tovrin-desktop") return;
  g_out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_out < 0) return;
  // Before the highest priority the window uses, so it runs as soon as the
  // thread is free.
  g_timeout_add_full(G_PRIORITY_HIGH, 1, &tick, nullptr, nullptr);
}

}  // namespace
