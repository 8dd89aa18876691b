// tovrin-transcriber: the parent guard first, then the runner.
//
// `tovrin-transcriber --check-model FILE` loads FILE once with the engine
// and ends: 0 when it loads, else 1 with the loader's message. The desktop
// checks a model file this way before it puts the file in the models folder.

#include <cstdio>
#include <cstring>
#include <exception>

#include "sidecars/tovrin/process_guard.h"
#include "sidecars/tovrin/runner/runner.h"
#include "sidecars/tovrin/speech/model_file.h"

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--check-model") == 0) {
      auto loaded = tovrin::speech::ModelFile::load(argv[2], 1);
      if (loaded) return 0;
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
    if (auto guard = tovrin::sidecar::start_parent_guard(); !guard) {
      std::fprintf(stderr, "%s\n", guard.error().c_str());
      return 1;
    }
    return tovrin::sidecar::runner::main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
