#include "sidecars/tovrin/worker/capture_ffmpeg.h"

#include <cstdio>

namespace tovrin::sidecar::capture_ffmpeg {

int main(int, char**) {
  std::fprintf(stderr, "FFmpeg capture is not available in this build\n");
  return 1;
}

}  // namespace tovrin::sidecar::capture_ffmpeg
