// tovrin-document-text --characters N -- FILE
//
// Prints at most N characters of FILE's text (a PDF, a DOCX or plain text)
// on standard output and exits 0; a document it cannot read is one line on
// standard error and exit status 1. Before it opens the file it takes its
// limits on itself, so what a crafted file costs is bounded here whoever
// started it: processor time (SIGXCPU, then SIGKILL), memory (Poppler then
// stops with "Out of memory", our own code with exit status 3) and no core
// file of a document's contents.

#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/proc.h"
#include "runtime/document_text.h"
#include "runtime/limits.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitiser reserves terabytes of address space before main, so the
// address-space limit cannot be taken in its builds; its own limit on the
// resident size stands in, and ends the reader as out of memory (exit
// status kDocumentReaderOutOfMemory, or SIGABRT where its options ask).
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=1024:exitcode=3"; }
#endif

namespace {

namespace runtime = tovrin::runtime;

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  (void)::setrlimit(resource, &value);
}

constexpr std::string_view kUsage =
    "usage: tovrin-document-text --characters N -- FILE\n"
    "\n"
    "Prints at most N characters of the text of FILE (PDF, DOCX or plain text).\n"
    "The desktop runs it to read the resume and cover letter the user chose.\n";

int refuse(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
  return runtime::kDocumentReaderRefused;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  limit(RLIMIT_CPU, runtime::kDocumentReadCpuSeconds, runtime::kDocumentReadCpuSeconds + 1);
  limit(RLIMIT_CORE, 0, 0);
#if !defined(__SANITIZE_ADDRESS__)
  limit(RLIMIT_AS, runtime::kDocumentReadAddressSpaceBytes, runtime::kDocumentReadAddressSpaceBytes);
#endif

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return 0;
  }
  std::size_t characters = 0;
  if (args.size() != 4 || args[0] != "--characters" || args[2] != "--" ||
      std::from_chars(args[1].data(), args[1].data() + args[1].size(), characters).ec != std::errc{} || characters == 0)
    return refuse("usage: tovrin-document-text --characters N -- FILE");
  try {
    const tovrin::Result<std::string> text = runtime::document_text(std::string(args[3]), characters);
    if (!text) return refuse(text.error());
    if (tovrin::proc::write_all(1, *text) != 0) return refuse("the text could not be written");
    return 0;
  } catch (const std::bad_alloc&) {
    return runtime::kDocumentReaderOutOfMemory;
  }
}
