#include "sidecars/tovrin/voice_activity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace tovrin::sidecar {
namespace {

constexpr std::int64_t kFloorWindowFrames = static_cast<std::int64_t>(kFloorWindowSeconds / kFrameSeconds);
constexpr std::uint32_t kSustainMask = 0b1111;
constexpr int kSustainLoud = 3;
constexpr std::int64_t kPauseFrames = static_cast<std::int64_t>(kPauseSeconds / kFrameSeconds + 0.5);

}  // namespace

std::size_t frames_per_analysis(std::uint32_t rate) { return std::max<std::size_t>(1, rate / 100); }

double level_db(double mean_square) {
  if (!(mean_square > 1e-10)) return -100.0;
  return 10.0 * std::log10(mean_square);
}

VoiceActivity::VoiceActivity() = default;

double VoiceActivity::floor_db() const { return floor_.empty() ? -100.0 : floor_.front().second; }

void VoiceActivity::prime_floor(double db) {
  floor_.clear();
  // Kept for the first window, as if it had been the frame just before.
  floor_.emplace_back(frames_ - 1, db);
}

void VoiceActivity::push(double db) {
  const std::int64_t index = frames_++;
  while (!floor_.empty() && floor_.back().second >= db) floor_.pop_back();
  floor_.emplace_back(index, db);
  while (floor_.front().first <= index - kFloorWindowFrames) floor_.pop_front();

  const bool loud = db >= kLoudMinimumDb && db - floor_db() >= kLoudOverFloorDb;
  recent_loud_ = ((recent_loud_ << 1) | (loud ? 1u : 0u)) & ((1u << kOnsetFrames) - 1);
  if (!in_speech_ && loud && std::popcount(recent_loud_) >= kOnsetLoud) {
    in_speech_ = true;
    heard_speech_ = true;
  }
  // A click or a knock is loud for a frame or two; speech goes on only
  // with sound that lasts.
  const bool sustained = loud && std::popcount(recent_loud_ & kSustainMask) >= kSustainLoud;
  if (in_speech_ && sustained) {
    pause_frames_ = 0;
    speech_end_frame_ = frames_;
    return;
  }
  ++pause_frames_;
  if (in_speech_ && pause_frames_ >= kPauseFrames) in_speech_ = false;
}

SpeechSpan find_speech(std::span<const float> samples, std::uint32_t rate) {
  SpeechSpan span;
  if (rate == 0) return span;
  span.seconds = static_cast<double>(samples.size()) / rate;
  const std::size_t size = frames_per_analysis(rate);
  std::vector<double> levels;
  levels.reserve(samples.size() / size + 1);
  for (std::size_t at = 0; at < samples.size(); at += size) {
    const std::size_t end = std::min(samples.size(), at + size);
    double sum = 0.0;
    for (std::size_t i = at; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(level_db(sum / static_cast<double>(end - at)));
  }
  if (!levels.empty()) span.loudest_db = *std::max_element(levels.begin(), levels.end());
  VoiceActivity activity;
  // The recording is whole: its first window's floor is known before the
  // first frame, so speech at the very start is not taken for the floor.
  const auto first_window = std::min<std::size_t>(levels.size(), kFloorWindowFrames);
  if (first_window > 0) activity.prime_floor(*std::min_element(levels.begin(), levels.begin() + first_window));
  for (const double level : levels) activity.push(level);
  span.speech = activity.heard_speech();
  span.speech_end = std::min(span.seconds, static_cast<double>(activity.speech_end_frame() * size) / rate);
  span.silence_after = span.seconds - span.speech_end;
  return span;
}

}  // namespace tovrin::sidecar
