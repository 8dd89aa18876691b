#pragma once
// The log-mel front end: periodic Hann window of 400 samples, hop 160,
// centred reflect padding, power spectrum without the last frame, the
// model file's filter bank, log10 of max(x, 1e-10) floored at its maximum
// minus 8, then (x + 4) / 4.
//
// The samples are followed by 30 s of silence before the transform, so
// every 3000-frame window a file needs exists; frames made of padding only
// all have one value. The transform runs in double precision: its result
// then depends on the samples, not on the summation order of the FFT.

#include <cstdint>
#include <span>
#include <vector>

#include "sidecars/tovrin/speech/compute.h"

namespace tovrin::speech {

struct LogMel {
  int n_mels = 0;
  std::int64_t n_frames = 0;  // the samples' frames plus kWindowFrames
  std::vector<float> values;  // [n_mels][n_frames]

  // Frames of audio before the padding.
  std::int64_t content_frames() const;
};

// `filters` is [n_mels][201] as stored in the model file.
LogMel log_mel(Compute& compute, std::span<const float> samples, std::span<const float> filters, int n_mels);

}  // namespace tovrin::speech
