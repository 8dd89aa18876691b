// Voice activity and the segment writer's cut at pauses, on espeak-ng speech
// laid out with exact gaps over generated noises: where speech is found,
// where segments end, and that the audio written never changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "capture/segment_writer.h"
#include "capture_testing.h"
#include "sidecars/tovrin/voice_activity.h"
#include "speech_audio.h"

namespace tovrin::capture::testing {
namespace {

const std::string kShortQuestion = "What is tensor parallelism";
const std::string kLongerQuestion = "How would you evaluate a retrieval system";
// About twelve seconds read without a pause.
const std::string kLongRead =
    "Can you walk me through how you would design a retrieval augmented generation system for enterprise "
    "documents and keep the index fresh while thousands of documents change every day and the users expect "
    "answers that cite the newest version of each document";

std::vector<float> as_float(const std::vector<std::int16_t>& samples) {
  std::vector<float> out(samples.size());
  std::ranges::transform(samples, out.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
  return out;
}

TEST(VoiceActivity, FindsSpeechAndWhereItEndsButNotNoise) {
  struct Row {
    std::string name;
    Labelled audio;
    bool speech;
  };
  std::vector<Row> rows;
  rows.push_back({"speech in digital silence", Labelled{}.pause(0.8).say(kShortQuestion).pause(1.2), true});
  rows.push_back({"speech at the very start", Labelled{}.say(kShortQuestion).pause(0.6), true});
  rows.push_back(
      {"speech over room noise", Labelled{}.pause(0.8).say(kShortQuestion).pause(1.2).under(noise(Noise::room, 3, -50)),
       true}
  );
  rows.push_back(
      {"speech over typing", Labelled{}.pause(0.8).say(kShortQuestion).pause(1.2).under(noise(Noise::typing, 5, -35)),
       true}
  );
  rows.push_back(
      {"speech over hum", Labelled{}.pause(0.8).say(kShortQuestion).pause(1.2).under(noise(Noise::hum, 5, -40)), true}
  );
  for (const Noise kind : {Noise::room, Noise::white, Noise::hum, Noise::typing}) {
    for (const double db : {-55.0, -35.0, -20.0}) {
      rows.push_back(
          {std::string(noise_name(kind)) + " at " + std::to_string(static_cast<int>(db)) + " dB",
           Labelled{}.pause(3.0).under(noise(kind, 3.0, db, 7)), false}
      );
    }
  }
  rows.push_back(
      {"typing over room noise",
       Labelled{}.pause(3.0).under(noise(Noise::typing, 3.0, -30, 3)).under(noise(Noise::room, 3.0, -50, 4)), false}
  );
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = sidecar::find_speech(as_float(row.audio.samples), kSpeechRate);
    EXPECT_EQ(found.speech, row.speech);
    EXPECT_NEAR(found.seconds, row.audio.seconds(), 1e-9);
    if (!row.speech) continue;
    // The end of the last word, to within a few frames of its last sound.
    EXPECT_NEAR(found.speech_end, row.audio.speech.back().end, 0.06);
    EXPECT_NEAR(found.silence_after, row.audio.seconds() - row.audio.speech.back().end, 0.06);
  }
}

// The recording fed to a writer that cuts at pauses, in 20 ms buffers as
// PulseAudio delivers them; answers where each segment ends (seconds from
// the start), after checking every segment is numbered, marked, and that
// together they hold exactly what was fed.
// `speech_marked`, when given, gets for each segment whether its ".speech"
// marker was written.
std::vector<double> cuts_of(const Labelled& audio, std::vector<bool>* speech_marked = nullptr) {
  TempDir dir;
  std::vector<std::string> lines;
  {
    SegmentWriter writer(
        "interviewer", dir.path(), kDefaultSegmentSeconds, [&](std::string_view line) { lines.emplace_back(line); },
        CutRule::at_pauses
    );
    const std::size_t fragment = kSpeechRate / 50;
    for (std::size_t at = 0; at < audio.samples.size(); at += fragment) {
      const std::size_t size = std::min(fragment, audio.samples.size() - at);
      writer.append(AudioBuffer{
          MediaTime{static_cast<std::int64_t>(at), static_cast<std::int32_t>(kSpeechRate)}, kSpeechRate, 1,
          std::span(audio.samples).subspan(at, size)});
    }
    writer.stop();
  }
  EXPECT_EQ(lines, std::vector<std::string>{});
  std::vector<std::int16_t> joined;
  std::vector<double> cuts;
  for (std::int64_t n = 1;; ++n) {
    const auto name = segment_file_name("interviewer", n);
    if (!std::filesystem::exists(dir.path() / name)) break;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / (name + ".ready"))) << name;
    if (speech_marked) speech_marked->push_back(std::filesystem::exists(dir.path() / (name + ".speech")));
    const auto segment = read_segment(dir.path() / name);
    if (!segment) {
      ADD_FAILURE() << name << " does not read back";
      break;
    }
    joined.insert(joined.end(), segment->samples.begin(), segment->samples.end());
    cuts.push_back(static_cast<double>(joined.size()) / kSpeechRate);
  }
  EXPECT_EQ(joined, audio.samples);
  if (!cuts.empty()) cuts.pop_back();  // the end of the recording is not a cut
  return cuts;
}

// A cut lies in none of the recording's spans of speech.
void expect_outside_speech(const Labelled& audio, const std::vector<double>& cuts) {
  for (const double cut : cuts)
    for (const Span& span : audio.speech) EXPECT_FALSE(cut > span.begin && cut < span.end) << "cut at " << cut;
}

TEST(PauseCut, EndsASegmentAtTheFirstPauseOnceItHoldsASecond) {
  struct Row {
    std::string name;
    Labelled audio;
    // Where the first cut falls: the end of this span of speech plus the
    // shortest pause.
    std::size_t after_speech;
  };
  const std::vector<Noise> beds = {Noise::room, Noise::typing};
  std::vector<Row> rows;
  for (const bool noisy : {false, true}) {
    auto bed = [&](Labelled audio) {
      if (!noisy) return audio;
      return audio.under(noise(Noise::room, audio.seconds(), -52, 11))
          .under(noise(Noise::typing, audio.seconds(), -40, 12));
    };
    const std::string over = noisy ? " over room noise and typing" : "";
    rows.push_back(
        {"a 0.4 s pause after more than a second of speech" + over,
         bed(Labelled{}.pause(0.5).say(kLongerQuestion).pause(0.4).say(kShortQuestion).pause(1.5)), 0}
    );
    rows.push_back(
        {"a 0.25 s inner pause does not cut" + over,
         bed(Labelled{}.pause(0.5).say(kLongerQuestion).pause(0.25).say(kShortQuestion).pause(1.5)), 1}
    );
    // Old rule: 0.9 s of silence and 4.5 s of speech is over five seconds.
    rows.push_back(
        {"silence before the speech does not count toward the limit" + over,
         bed(Labelled{}
                 .pause(0.9)
                 .say("How would you evaluate a retrieval system that answers questions "
                      "about documents")
                 .pause(1.0)),
         0}
    );
    rows.push_back(
        {"a pause before the segment holds a second does not cut" + over,
         bed(Labelled{}.say("Right").pause(0.4).say(kShortQuestion).pause(1.5)), 1}
    );
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cuts = cuts_of(row.audio);
    ASSERT_FALSE(cuts.empty());
    const double pause_end = row.audio.speech[row.after_speech].end + sidecar::kPauseSeconds;
    EXPECT_GE(cuts.front(), pause_end - 0.02);
    EXPECT_LE(cuts.front(), pause_end + 0.08);
    expect_outside_speech(row.audio, cuts);
  }
}

// A segment in which speech begins, or which begins inside speech, says so
// with its ".speech" marker as soon as the speech is heard; noise never
// does. The segment writer is what tells the reasoner the interviewer went
// on after a pause, long before the words are transcribed.
TEST(PauseCut, SpeechMarkersNameTheSegmentsWhereSpeechBegan) {
  struct Row {
    std::string name;
    Labelled audio;
  };
  const std::vector<Row> rows = {
      {"a question with a pause of 0.8 s inside",
       Labelled{}.pause(0.5).say(kLongerQuestion).pause(0.8).say(kShortQuestion).pause(1.5)},
      {"a hesitation between two parts",
       Labelled{}.pause(0.5).say(kShortQuestion).pause(0.6).say("um").pause(0.6).say(kLongerQuestion).pause(1.5)},
      {"a read longer than the limit", Labelled{}.say(kLongRead, 175).pause(1.0)},
      {"typing over room noise",
       Labelled{}.pause(8.0).under(noise(Noise::typing, 8.0, -30, 3)).under(noise(Noise::room, 8.0, -50, 4))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<bool> marked;
    auto cuts = cuts_of(row.audio, &marked);
    cuts.insert(cuts.begin(), 0.0);
    cuts.push_back(row.audio.seconds());
    ASSERT_EQ(marked.size() + 1, cuts.size());
    for (std::size_t n = 0; n < marked.size(); ++n) {
      const double from = cuts[n];
      const double to = cuts[n + 1];
      const bool speech = std::ranges::any_of(row.audio.speech, [&](const Span& span) {
        return (span.begin >= from && span.begin < to) || (span.begin < from && span.end > from);
      });
      EXPECT_EQ(marked[n], speech) << "segment " << n + 1 << " from " << from << " to " << to;
    }
  }
}

// Noise is no speech, so there is no pause to cut at: a segment of it runs
// to the limit and ends at its quietest moment near it.
TEST(PauseCut, NoiseAloneRunsToTheLimit) {
  for (const Noise kind : {Noise::room, Noise::white, Noise::hum, Noise::typing}) {
    SCOPED_TRACE(noise_name(kind));
    const Labelled audio = Labelled{}.pause(12.0).under(noise(kind, 12.0, -30, 5));
    const auto cuts = cuts_of(audio);
    ASSERT_EQ(cuts.size(), 2u);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      const double length = cuts[i] - (i == 0 ? 0.0 : cuts[i - 1]);
      EXPECT_GE(length, kDefaultSegmentSeconds - kNearLimitSeconds - 0.011) << i;
      EXPECT_LE(length, kDefaultSegmentSeconds + kPastLimitSeconds + 0.011) << i;
    }
  }
}

// Twelve seconds read without a pause: cut near the limit at its quietest
// moment, which is a gap between sounds, far below the read's loudness.
TEST(PauseCut, APauseFreeReadIsCutAtItsQuietestNearTheLimit) {
  const Labelled audio = Labelled{}.say(kLongRead, 175).pause(1.0).under(noise(Noise::room, 14, -55, 9));
  ASSERT_GE(audio.speech.back().end, 11.0);
  const auto cuts = cuts_of(audio);
  ASSERT_GE(cuts.size(), 2u);
  const auto levels_at = [&](double from, double to) {
    std::vector<double> levels;
    const std::size_t frame = kSpeechRate / 100;
    for (auto at = static_cast<std::size_t>(from * kSpeechRate);
         at + frame <= audio.samples.size() && at < static_cast<std::size_t>(to * kSpeechRate); at += frame) {
      double sum = 0;
      for (std::size_t i = at; i < at + frame; ++i) sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
      levels.push_back(sidecar::level_db(sum / frame / (32768.0 * 32768.0)));
    }
    return levels;
  };
  auto speech_levels = levels_at(0, audio.speech.back().end);
  std::ranges::nth_element(speech_levels, speech_levels.begin() + speech_levels.size() / 2);
  const double median = speech_levels[speech_levels.size() / 2];
  double start = 0.0;
  for (const double cut : cuts) {
    if (cut > audio.speech.back().end) break;
    EXPECT_GE(cut - start, kDefaultSegmentSeconds - kNearLimitSeconds - 0.011) << cut;
    EXPECT_LE(cut - start, kDefaultSegmentSeconds + kPastLimitSeconds + 0.011) << cut;
    // The 10 ms that end the segment.
    const auto end = static_cast<std::size_t>(std::lround(cut * kSpeechRate));
    double sum = 0;
    for (std::size_t i = end - kSpeechRate / 100; i < end; ++i)
      sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
    EXPECT_LE(sidecar::level_db(sum / (kSpeechRate / 100) / (32768.0 * 32768.0)), median - 20.0) << "cut at " << cut;
    start = cut;
  }
}

}  // namespace
}  // namespace tovrin::capture::testing
