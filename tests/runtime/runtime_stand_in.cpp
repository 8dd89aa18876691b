// One program installed under every sidecar name (and the capture helper's)
// in a test's sidecar folder. It records how it was started in
// runs/{pid} beside itself (its name, TOVRIN_OWNER_PID, one argument a line)
// and then behaves as the file {name}.mode beside it says.
//
// Sidecar modes: "stay" (the default: until a signal), "exit" (a stderr line,
// then code 1), "log-stop" (until SIGTERM, which it notes as its process id
// on a line of the file stops beside itself, then exits 143).
// Helper modes (argument 2 is the control folder): "ready", "pid-plus",
// "error-first", "pid-12a", "pid-empty", "pid-other", "no-pid", "never-ready",
// "die-after-ready", "ignore-stop", "ignore-term", "ready-on-go". A helper
// that stops on capture.stop notes "capture" on a line of stops and exits 0;
// one that gets SIGTERM first leaves the file got-term in the control folder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path control;
std::string stops;  // the stops file's path

// One line at the end of the stops file (O_APPEND: one write, one line).
void note_stop(const std::string& line) {
  const int fd = ::open(stops.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

extern "C" void on_term_noted(int) {
  note_stop(std::to_string(::getpid()));
  _exit(143);
}

void write_file(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  { std::ofstream(part, std::ios::binary) << text; }
  fs::rename(part, file);
}

extern "C" void on_term(int) {
  if (!control.empty()) {
    const std::string marker = (control / "got-term").string();
    int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  _exit(143);
}

// Polls, as a helper watching its control folder does.
void wait_for(const fs::path& file) {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[noreturn]] void stay() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = argv[0];
  const std::string name = self.filename().string();
  const fs::path dir = self.parent_path();
  std::string mode;
  std::ifstream(dir / (name + ".mode")) >> mode;

  std::string record = name + "\n";
  const char* owner = std::getenv("TOVRIN_OWNER_PID");
  record += std::string(owner ? owner : "-") + "\n";
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  fs::create_directories(dir / "runs");
  write_file(dir / "runs" / std::to_string(::getpid()), record);

  stops = (dir / "stops").string();
  if (name != "tovrin-capture") {
    if (mode == "log-stop") ::signal(SIGTERM, on_term_noted);
    if (mode == "exit") {
      std::fputs("gave up\n", stderr);
      return 1;
    }
    stay();
  }

  if (argc != 4) return 2;
  control = argv[2];
  const std::string pid = std::to_string(::getpid());
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::signal(SIGTERM, on_term);
  }
  if (mode == "error-first") {
    write_file(control / "capture.error", "denied\n");
    return 1;
  }
  if (mode == "no-pid") stay();
  if (mode == "pid-12a" || mode == "pid-empty" || mode == "pid-other") {
    write_file(control / "capture.pid", mode == "pid-12a" ? "12a" : mode == "pid-empty" ? "" : argv[3]);
    stay();
  }
  write_file(control / "capture.pid", mode == "pid-plus" ? "+" + pid + "\n" : pid);
  if (mode == "never-ready") stay();
  if (mode == "ready-on-go") wait_for(control / "go");
  write_file(control / "capture.ready", "ready");
  if (mode == "die-after-ready") {
    wait_for(control / "die");
    return 3;
  }
  if (mode == "ignore-stop" || mode == "ignore-term") stay();
  wait_for(control / "capture.stop");
  note_stop("capture");
  return 0;
}
