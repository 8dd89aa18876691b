// What reading a hostile resume costs the desktop, before and after the
// reader moved into tovrin-document-text: a page whose content stream
// inflates to 32 MiB (and 8 MiB) of text operators, 10,000 dense pages, a
// DOCX whose text part inflates to 64 MiB, and a plain resume.
//
// Each read runs on a worker thread, as the desktop's commands do, while
// this process's main thread ticks every 10 ms as a window's loop would;
// the figures are the wall time, the outcome, how much this process's peak
// resident size grew, and the latest tick (goals: under 50 MB and 100 ms).
// "in process" is the old way (Poppler inside the desktop, every page read),
// run in a forked copy so that Poppler's abort ends the copy alone and
// stopped after --before-limit seconds; "helper" is the way the desktop
// reads now.
//
//   document_read_bench [--before-limit SECONDS] [--skip-before]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "harness/hostile_documents.h"
#include "harness/temp_dir.h"
#include "runtime/document_text.h"
#include "runtime/limits.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The resident sizes of this process from /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

struct Figures {
  double seconds = 0;
  double worst_tick_ms = 0;
  long peak_growth_kib = 0;
  char outcome[160] = {};
};

// Runs `read` on a worker thread while this thread ticks every 10 ms.
Figures measure(const std::function<tovrin::Result<std::string>()>& read) {
  Figures figures;
  // The peak counts from here, not from making the fixtures.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = status_kib("VmRSS:");
  std::atomic<bool> done{false};
  std::string outcome;
  const auto start = Clock::now();
  std::thread worker([&] {
    const auto text = read();
    outcome = text ? "text of " + std::to_string(tovrin::text::code_point_count(*text)) + " characters"
                   : "note: " + text.error();
    done = true;
  });
  auto next = Clock::now() + 10ms;
  while (!done) {
    std::this_thread::sleep_until(next);
    const double late = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
    figures.worst_tick_ms = std::max(figures.worst_tick_ms, late + 10.0);
    next += 10ms;
    if (next < Clock::now()) next = Clock::now() + 10ms;
  }
  worker.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.peak_growth_kib = status_kib("VmHWM:") - rss_before;
  std::snprintf(figures.outcome, sizeof figures.outcome, "%s", outcome.c_str());
  return figures;
}

// The old way, in a forked copy of this process, stopped after `limit`.
Figures measure_in_copy(const fs::path& file, std::chrono::seconds limit) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = status_kib("VmRSS:");
  const auto start = Clock::now();
  const pid_t copy = ::fork();
  if (copy == 0) {
    ::close(channel[0]);
    const Figures figures = measure([&] { return tovrin::runtime::document_text(file); });
    (void)!::write(channel[1], &figures, sizeof figures);
    ::_exit(0);
  }
  ::close(channel[1]);
  Figures figures;
  bool reported = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t ended = ::wait4(copy, &status, WNOHANG, &usage);
    if (ended == copy) break;
    if (Clock::now() - start > limit) ::kill(copy, SIGKILL);
    std::this_thread::sleep_for(50ms);
  }
  reported = ::read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  ::close(channel[0]);
  if (!reported) {
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.peak_growth_kib = usage.ru_maxrss - rss_before;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && figures.seconds >= static_cast<double>(limit.count()))
      std::snprintf(
          figures.outcome, sizeof figures.outcome, "still reading after %llds: stopped",
          static_cast<long long>(limit.count())
      );
    else
      std::snprintf(
          figures.outcome, sizeof figures.outcome, "the process ended: %s",
          WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit"
      );
    figures.worst_tick_ms = -1;
  }
  return figures;
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void write_docx(const fs::path& path, const std::string& document_xml) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  zip_source_t* source = zip_source_buffer(archive, document_xml.data(), document_xml.size(), 0);
  zip_file_add(archive, "word/document.xml", source, ZIP_FL_OVERWRITE);
  zip_close(archive);
}

void print(const char* file, const char* way, const Figures& f) {
  std::printf(
      "%-22s %-10s %8.2f s  peak +%7.1f MB  worst tick %7.1f ms  %s\n", file, way, f.seconds,
      static_cast<double>(f.peak_growth_kib) / 1024.0, f.worst_tick_ms, f.outcome
  );
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds before_limit{150};
  bool before = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--skip-before") before = false;
    if (arg == "--before-limit" && i + 1 < argc) before_limit = std::chrono::seconds(std::stol(argv[++i]));
  }
  tovrin::testing::TempDir dir{"tovrin-document-bench"};
  write_file(dir / "inflating-32MiB.pdf", tovrin::testing::inflating_pdf(32u << 20));
  write_file(dir / "inflating-8MiB.pdf", tovrin::testing::inflating_pdf(8u << 20));
  write_file(dir / "pages-10000.pdf", tovrin::testing::many_pages_pdf(10'000));
  std::string xml = "<w:document><w:body>";
  while (xml.size() < (64u << 20) - 64) xml += "<w:p><w:r><w:t>Dense resume text of a Word file</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  write_docx(dir / "text-64MiB.docx", xml);
  write_file(dir / "resume-2-pages.pdf", tovrin::testing::many_pages_pdf(2));

  // The helper beside this program's build folder's bin/.
  const fs::path programs = fs::path(TOVRIN_PROGRAM_DIR);
  for (const char* file :
       {"resume-2-pages.pdf", "pages-10000.pdf", "text-64MiB.docx", "inflating-8MiB.pdf", "inflating-32MiB.pdf"}) {
    const fs::path path = dir / file;
    if (before) print(file, "in process", measure_in_copy(path, before_limit));
    print(file, "helper", measure([&] {
            return tovrin::runtime::read_document_text(programs, path, tovrin::runtime::kMaxCandidateContextCharacters);
          }));
  }
  return 0;
}
