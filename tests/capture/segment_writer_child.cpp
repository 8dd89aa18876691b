// A process that feeds a segment writer the known pattern in 10 ms buffers,
// for the tests that need a writer to die or a file system to fill up:
//   segment_writer_child DIRECTORY BUFFERS stop   stops the writer, then
//       prints the folder's names, one a line (the folder may be visible to
//       this process only);
//   segment_writer_child DIRECTORY BUFFERS hold   prints "written" and waits
//       to be killed, its segment still open.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture_testing.h"

int main(int argc, char** argv) {
  using namespace tovrin::capture;
  if (argc != 4) return 2;
  const std::string directory = argv[1];
  const long buffers = std::strtol(argv[2], nullptr, 10);
  const std::string mode = argv[3];

  SegmentWriter writer("interviewer", directory);
  for (long i = 0; i < buffers; ++i) {
    const auto made = testing::pattern_buffer(i * static_cast<long>(testing::kRate / 100));
    writer.append(made.buffer);
  }
  if (mode == "hold") {
    std::printf("written\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  writer.stop();
  for (const auto& name : testing::list_folder(directory)) std::printf("%s\n", name.c_str());
  return 0;
}
