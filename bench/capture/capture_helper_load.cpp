// tovrin-capture recording silence from a private PulseAudio for a while
// (default 30 s; the first argument changes it), then figures: its CPU use
// while capturing, its peak resident memory, and how long after a segment's
// five seconds ended its marker appeared. Segment n of a side ends 5n
// seconds after the side's first segment was created; file creations are
// timed through inotify.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_testing.h"
#include "pulse_server.h"

namespace {

using namespace tovrin::capture::testing;
using Clock = std::chrono::steady_clock;

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  PulseServer server;
  TempDir dir;
  const auto segments = dir.path() / "segments";
  const auto control = dir.path() / "capture-control";
  std::filesystem::create_directories(segments);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ::inotify_add_watch(watch, segments.c_str(), IN_CREATE);

  Program helper(
      TOVRIN_CAPTURE_HELPER, {segments.string(), control.string(), std::to_string(::getpid())}, server.environment(),
      dir.path()
  );
  if (!eventually([&] { return std::filesystem::exists(control / "capture.ready"); })) {
    std::fprintf(stderr, "the helper did not start: %s\n", helper.err().c_str());
    return 1;
  }
  const long ticks_before = cpu_ticks(helper.pid());
  const auto began = Clock::now();
  std::map<std::string, Clock::time_point> created;
  while (Clock::now() - began < std::chrono::duration<double>(seconds)) {
    alignas(inotify_event) char events[8192];
    const ssize_t count = ::read(watch, events, sizeof events);
    const auto now = Clock::now();
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) created.emplace(event->name, now);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    std::this_thread::sleep_for(1ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  const long ticks = cpu_ticks(helper.pid()) - ticks_before;
  const long peak_kib = status_kib(helper.pid(), "VmHWM");
  write_text(control / "capture.stop", "stop");
  const auto exit = helper.wait_for(30s);

  std::vector<double> delays;
  for (const std::string label : {"interviewer", "candidate"}) {
    const auto first = created.find(label + "-000001.caf");
    if (first == created.end()) continue;
    for (int n = 1;; ++n) {
      const auto marker = created.find(tovrin::capture::segment_file_name(label, n) + ".ready");
      if (marker == created.end()) break;
      const auto ended = first->second + std::chrono::seconds(5 * n);
      delays.push_back(std::chrono::duration<double, std::milli>(marker->second - ended).count());
    }
  }
  std::printf(
      "capture over %.1f s: CPU %.2f%% of one core, peak RSS %.1f MiB (sanitizers inflate both in dev builds)\n", wall,
      100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall,
      static_cast<double>(peak_kib) / 1024.0
  );
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf(
        "marker after its segment's end: %zu markers, median %.1f ms, max %.1f ms, mean %.1f ms\n", delays.size(),
        delays[delays.size() / 2], delays.back(), sum / static_cast<double>(delays.size())
    );
  }
  std::printf("helper ended: %s\n", exit ? exit->to_string().c_str() : "still running");
  ::close(watch);
  return 0;
}
