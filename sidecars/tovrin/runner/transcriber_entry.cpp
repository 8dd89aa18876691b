// tovrin-transcriber: the parent guard first, then the runner.

#include <cstdio>
#include <exception>

#include "sidecars/tovrin/process_guard.h"
#include "sidecars/tovrin/runner/runner.h"

int main(int argc, char** argv) {
  try {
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
