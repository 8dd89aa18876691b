#pragma once
// The FFmpeg capture adapter: records the session's two sides as WAV
// segments for the transcriber.

namespace tovrin::sidecar::capture_ffmpeg {

// The whole adapter after the entry; answers the exit status.
int main(int argc, char** argv);

}  // namespace tovrin::sidecar::capture_ffmpeg
