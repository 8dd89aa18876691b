#pragma once
// Segment files as the speech engine takes them: mono 16 kHz floats.
//
// WAV and CAF go through libsndfile, always read as float: integer PCM comes
// normalised to [-1, 1], float files are taken as they are (read as shorts
// they would be clipped). Channels are averaged, other rates resampled with
// libsamplerate's medium sinc converter. M4A goes through the ffmpeg
// program, which writes a 16 kHz mono WAV into a private temporary folder
// that is then read the same way.
//
// A file that cannot be decoded is a failure of that file alone: callers
// skip it, so one damaged segment never stops a live transcription.
//
// Memory stays small whatever lies in the folder: a file whose header says
// it is longer than kMaxSegmentSeconds fails before any sample is read, and
// the samples are mixed down and resampled block by block, so what is held
// is the 16 kHz result (at most 120 s, 7.7 MB) and one block, never the
// file at its own rate and channel count. A file that turns out longer
// while it is read (its header does not say, or says less) stops there.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovrin::sidecar::runner {

inline constexpr int kSpeechRate = 16000;
inline constexpr unsigned kFfmpegSeconds = 120;
// Segments are seconds long; anything longer is not a segment of ours.
inline constexpr int kMaxSegmentSeconds = 120;
inline const std::string kTooLong = "longer than " + std::to_string(kMaxSegmentSeconds) + " s";
inline constexpr std::string_view kNoMemory = "not enough memory to decode it";

// Interleaved frames to mono, then to 16 kHz.
Result<std::vector<float>> to_speech_samples(const std::vector<float>& interleaved, int channels, int rate);

// A WAV or CAF file (any format libsndfile reads).
Result<std::vector<float>> read_sound_file(const std::filesystem::path& path);

// An M4A file through ffmpeg.
Result<std::vector<float>> read_with_ffmpeg(const std::filesystem::path& path);

// By the name's suffix (".m4a" through ffmpeg, the rest through libsndfile).
Result<std::vector<float>> read_audio(const std::filesystem::path& path);

}  // namespace tovrin::sidecar::runner
