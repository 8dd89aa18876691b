#pragma once
// Tells speech from pauses in one stream of audio, frame by frame, for the
// capture helper (where to cut segments) and the transcriber (which segments
// are worth the speech engine, where their speech ends).
//
// The detector compares each 10 ms frame's energy with the stream's noise
// floor, the quietest frame of the last second and a half: steady sound (room
// noise, hum, fans) follows the floor and never counts, however loud. Speech
// begins only after a run of loud frames, so a key click or a knock alone
// never opens it. A pause is the time since the last loud frame of speech;
// a pause of kPauseSeconds ends the speech.
//
// The thresholds were measured on espeak-ng speech over generated room noise,
// hum and typing, which the capture and transcriber tests keep.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>

namespace tovrin::sidecar {

inline constexpr double kFrameSeconds = 0.01;
// A frame is loud at this many decibels over the floor ...
inline constexpr double kLoudOverFloorDb = 10.0;
// ... and at least this loud (decibels of full scale).
inline constexpr double kLoudMinimumDb = -58.0;
// Speech begins with kOnsetLoud loud frames among the last kOnsetFrames.
inline constexpr int kOnsetFrames = 8;
inline constexpr int kOnsetLoud = 5;
// The shortest silence that ends speech; the same as the segment writer's
// shortest pause at which it cuts.
inline constexpr double kPauseSeconds = 0.3;
inline constexpr double kFloorWindowSeconds = 1.5;

// Frames of `rate` per 10 ms analysis frame (at least 1).
std::size_t frames_per_analysis(std::uint32_t rate);

// Decibels of full scale of a mean square of samples scaled to [-1, 1];
// digital silence is -100.
double level_db(double mean_square);

class VoiceActivity {
 public:
  VoiceActivity();

  // One analysis frame's level (level_db).
  void push(double db);

  // Inside speech: begun and not yet ended by a pause.
  bool in_speech() const { return in_speech_; }
  // Whether speech began in any frame pushed so far.
  bool heard_speech() const { return heard_speech_; }
  // Frames since the last loud frame of speech (every frame so far when
  // there was none).
  std::int64_t pause_frames() const { return pause_frames_; }
  // Frames pushed so far.
  std::int64_t frames() const { return frames_; }
  // The frame count at the end of the last loud frame of speech (0 before
  // any speech).
  std::int64_t speech_end_frame() const { return speech_end_frame_; }

  // Starts the floor at `db` for the first window, for a recording whose
  // quietest frame is known before it is read.
  void prime_floor(double db);

 private:
  double floor_db() const;

  std::int64_t frames_ = 0;
  // Rolling minimum: (frame index, level), levels rising from the front.
  std::deque<std::pair<std::int64_t, double>> floor_;
  std::uint32_t recent_loud_ = 0;  // bit i: frame (now - i) was loud
  bool in_speech_ = false;
  bool heard_speech_ = false;
  std::int64_t pause_frames_ = 0;
  std::int64_t speech_end_frame_ = 0;
};

// Where the speech of a whole recording lies.
struct SpeechSpan {
  bool speech = false;
  double seconds = 0.0;        // the recording's length
  double speech_end = 0.0;     // seconds from its start to the end of its last speech
  double silence_after = 0.0;  // seconds - speech_end (the whole length without speech)
  double loudest_db = -100.0;  // the loudest analysis frame (level_db)
};

// One channel of samples in [-1, 1] at `rate`.
SpeechSpan find_speech(std::span<const float> samples, std::uint32_t rate);

}  // namespace tovrin::sidecar
