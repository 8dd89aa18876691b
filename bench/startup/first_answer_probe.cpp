// Preloaded into a shell under measurement: notes the moment the shell first
// answers a call from its page (CLOCK_MONOTONIC, in nanoseconds, written to
// the file named by TOVRIN_BENCH_FIRST_ANSWER), then hands the answer on.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Plain storage: a constructor function may run before the library's own
// initialisers, which would then reset a std::string.
char g_file[4096];
std::atomic<bool> g_noted{false};

// Read once, then taken out of the environment so that the processes the
// shell starts (web, network, bridge, browser) run without the probe.
__attribute__((constructor)) void take_environment() {
  if (const char* file = std::getenv("TOVRIN_BENCH_FIRST_ANSWER")) std::snprintf(g_file, sizeof g_file, "%s", file);
  ::unsetenv("TOVRIN_BENCH_FIRST_ANSWER");
  ::unsetenv("LD_PRELOAD");
}

void note_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (g_file[0] == '\0') return;
  // Written aside and renamed, so a reader never sees half a number.
  const std::string partial = std::string(g_file) + ".partial";
  if (std::FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fclose(out);
    std::rename(partial.c_str(), g_file);
  }
}

}  // namespace

extern "C" void webkit_script_message_reply_return_value(void* reply, void* value) {
  using Real = void (*)(void*, void*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  if (!g_noted.exchange(true)) note_now();
  real(reply, value);
}
