#pragma once
// Segment files as the two writers of a live session write them: the FFmpeg
// adapter's 16 kHz mono WAV, the capture helper's 48 kHz stereo CAF with its
// ".ready" marker, and an M4A made by ffmpeg. Modification times are set
// explicitly, so no test waits for a file to age.

#include <chrono>
#include <filesystem>
#include <string>

namespace tovrin::transcriber_testing {

using SystemTime = std::chrono::system_clock::time_point;

// A tone of `seconds` at `frequency` Hz; libsndfile's own writer.
void write_wav(
    const std::filesystem::path& path, double seconds, int rate = 16000, int channels = 1,
    int format = 0 /* 16-bit PCM */, double frequency = 440, double amplitude = 0.3
);
void write_caf(const std::filesystem::path& path, double seconds, double frequency = 440);
// An empty marker beside `audio`.
void write_marker(const std::filesystem::path& audio);
// AAC in an M4A container, made by the ffmpeg program from a sine source.
void write_m4a(const std::filesystem::path& path, double seconds);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

void set_modified(const std::filesystem::path& path, SystemTime when);

}  // namespace tovrin::transcriber_testing
