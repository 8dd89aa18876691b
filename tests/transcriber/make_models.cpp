// Writes the transcriber tests' scripted models into the folder named on
// the command line.

#include <cstdio>

#include "transcriber/scripted_models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: transcriber-make-models DIR\n");
    return 2;
  }
  if (auto written = tovrin::transcriber_testing::write_models(argv[1]); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
