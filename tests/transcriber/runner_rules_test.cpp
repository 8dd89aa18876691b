// The transcriber's pure rules and its one scan of the segments folder, over
// real files whose modification times are set explicitly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/speech_audio.h"
#include "common/time.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/runner/runner.h"
#include "transcriber/segment_files.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TempDir;
using transcriber_testing::set_modified;
using transcriber_testing::write_bytes;

speech::Segment segment(double no_speech) {
  speech::Segment s;
  s.no_speech_prob = no_speech;
  return s;
}

TEST(TranscriptText, CleansAndDropsNoise) {
  struct Row {
    std::string text;
    std::vector<double> no_speech;  // one segment each
    std::string expected;
  };
  const Row rows[] = {
      {"  ab  ", {0.1}, "ab"},
      {"a.", {0.1}, ""},
      {"hello", {0.72}, ""},
      {"hello", {0.71}, "hello"},
      {"hello", {}, "hello"},  // no segments: only the letter count decides
      {"", {}, ""},
      {"  \t\n ", {}, ""},
      {" one \n\t two   three ", {0.9, 0.5}, "one two three"},  // one segment below the line keeps it all
      {"one two", {0.9, 0.95}, ""},
      {"é ü 1", {}, ""},      // only ASCII letters and digits count
      {"é ü 12", {}, "é ü 12"},
      {"♪ ♪", {0.0}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    speech::Transcript result;
    result.text = row.text;
    for (double p : row.no_speech) result.segments.push_back(segment(p));
    EXPECT_EQ(transcript_text(result), row.expected);
  }
}

TEST(SpeakerFor, NamesTheSpeakerByThePrefixIgnoringCase) {
  const std::pair<std::string, Speaker> rows[] = {
      {"system-000001.wav", Speaker::interviewer},     {"System-000001.wav", Speaker::interviewer},
      {"INTERVIEWER-000002.caf", Speaker::interviewer}, {"microphone-000001.wav", Speaker::candidate},
      {"Candidate-000003.m4a", Speaker::candidate},     {"candidate-1.wav", Speaker::candidate},
      {"system000001.wav", Speaker::unknown},           {"speaker-000001.wav", Speaker::unknown},
      {"x-system-000001.wav", Speaker::unknown},        {"", Speaker::unknown},
  };
  for (const auto& [name, speaker] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(speaker_for(name), speaker);
  }
}

// Which segments the engine hears, and the timing a transcript of each
// carries, on espeak-ng speech and generated noise.
TEST(SpeechTiming, QuietSegmentsWithoutSpeechAreNotHeardAndSpeechCarriesItsEnd) {
  using capture::testing::Labelled;
  using capture::testing::Noise;
  using capture::testing::noise;
  struct Row {
    std::string name;
    Labelled audio;
    bool heard;
    std::optional<double> silence_after;  // with the timing keys
  };
  const std::string question = "What is tensor parallelism";
  std::vector<Row> rows;
  rows.push_back({"digital silence", Labelled{}.pause(1.0), false, std::nullopt});
  rows.push_back({"a quiet room", Labelled{}.pause(1.0).under(noise(Noise::room, 1.0, -50)), false, std::nullopt});
  rows.push_back({"typing in a quiet room",
                  Labelled{}.pause(2.0).under(noise(Noise::typing, 2.0, -45)).under(noise(Noise::room, 2.0, -55)), false,
                  std::nullopt});
  // Loud sound without speech: the engine judges it, as it always did.
  rows.push_back({"a loud hum", Labelled{}.pause(1.0).under(noise(Noise::hum, 1.0, -20)), true, std::nullopt});
  rows.push_back({"a question and 0.3 s of silence", Labelled{}.pause(0.5).say(question).pause(0.3), true, 0.3});
  rows.push_back({"a question and 1.2 s of room noise",
                  Labelled{}.pause(0.5).say(question).pause(1.2).under(noise(Noise::room, 4.0, -50)), true, 1.2});
  const auto audio_end = std::chrono::system_clock::now();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> samples(row.audio.samples.size());
    std::ranges::transform(row.audio.samples, samples.begin(), [](std::int16_t s) { return s / 32768.0f; });
    const auto heard = sidecar::find_speech(samples, capture::testing::kSpeechRate);
    EXPECT_EQ(worth_hearing(heard), row.heard);
    json::Value metadata = json::Value::object();
    add_speech_timing(metadata, heard, audio_end);
    if (!row.silence_after) {
      EXPECT_EQ(metadata, json::Value::object());
      continue;
    }
    ASSERT_TRUE(metadata.contains(std::string(kSilenceAfterKey)) && metadata.contains(std::string(kSpeechEndedAtKey))) << metadata.dump();
    const double silence = metadata[std::string(kSilenceAfterKey)].get<double>();
    EXPECT_NEAR(silence, *row.silence_after, 0.06);
    const auto ended = time::parse_rfc3339(metadata[std::string(kSpeechEndedAtKey)].get<std::string>());
    ASSERT_TRUE(ended) << ended.error();
    const time::Instant expected = time::Instant(audio_end) - std::chrono::milliseconds(std::lround(silence * 1000));
    const auto apart = ended->instant < expected ? expected.seconds() - ended->instant.seconds()
                                                 : ended->instant.seconds() - expected.seconds();
    EXPECT_LE(apart, 1s);
  }
}

TEST(SplitForEvents, CutsLongTextsAtWhiteSpace) {
  const std::string word = "abcd";  // 4 characters, 5 with the space
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += (i ? " " : "") + word;  // 24,999 characters
  const auto pieces = split_for_events(long_text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 19999u);  // 4000 words: the cut falls on the space after them
  EXPECT_EQ(pieces[0] + " " + pieces[1], long_text);

  EXPECT_EQ(split_for_events("short text"), std::vector<std::string>{"short text"});
  const std::string exact(kMaxEventTextChars, 'x');
  EXPECT_EQ(split_for_events(exact), std::vector<std::string>{exact});

  // Characters, not bytes: 20,000 two-byte letters fit one event.
  std::string wide;
  for (std::size_t i = 0; i < kMaxEventTextChars; ++i) wide += "é";
  EXPECT_EQ(split_for_events(wide).size(), 1u);

  // A word longer than an event is cut where the limit falls.
  const std::string giant(kMaxEventTextChars + 5, 'y');
  const auto cut = split_for_events(giant);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), kMaxEventTextChars);
  EXPECT_EQ(cut[1], "yyyyy");
}

TEST(ModelName, KeepsTheNameInsideTheModelsFolder) {
  for (const char* good : {"tiny.en", "base.en", "small.en", "large-v3", "my_model.2"}) EXPECT_TRUE(is_valid_model_name(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", ".hidden", "tiny en", "x\n", "模型"})
    EXPECT_FALSE(is_valid_model_name(bad)) << bad;
}

// One scan at a fixed moment; every file's time is set relative to it.
class DiscoverReady : public ::testing::Test {
 protected:
  const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  TempDir dir{"tovrin-discover"};

  fs::path file(const std::string& name, std::chrono::milliseconds age, std::size_t bytes = 2048) {
    const fs::path path = dir / name;
    write_bytes(path, std::string(bytes, 'a'));
    set_modified(path, now - age);
    return path;
  }
  std::vector<std::string> scan(const ProcessedSet& processed = {}) {
    std::vector<std::string> names;
    for (const fs::path& path : discover_ready(dir.path(), processed, now)) {
      EXPECT_EQ(path.parent_path(), dir.path());
      names.push_back(path.filename().string());
    }
    return names;
  }
};

TEST_F(DiscoverReady, TakesMarkedFilesAtOnceAndUnmarkedOnesOnceSettled) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> files;  // name, age
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"a fresh marked CAF", {{"system-1.caf", 0ms}, {"system-1.caf.ready", 0ms}}, {"system-1.caf"}},
      {"unmarked at 1.1 s", {{"system-1.caf", 1100ms}}, {"system-1.caf"}},
      {"unmarked at 0.9 s", {{"system-1.caf", 900ms}}, {}},
      {"unmarked at exactly 1 s", {{"candidate-1.wav", 1000ms}}, {}},
      {"every audio suffix", {{"a.wav", 5s}, {"b.m4a", 4s}, {"c.caf", 3s}}, {"a.wav", "b.m4a", "c.caf"}},
      {"other suffixes", {{"a.mp3", 5s}, {"a.WAV", 5s}, {"a.wav.tmp", 5s}, {"notes.txt", 5s}}, {}},
      {"a marker without audio", {{"system-2.caf.ready", 5s}}, {}},
      {"a marker of a file that is no audio", {{"notes.txt", 5s}, {"notes.txt.ready", 5s}}, {}},
      {"order by the audio file's time, not the marker's",
       {{"b.caf", 1s}, {"b.caf.ready", 9s}, {"a.caf", 3s}, {"a.caf.ready", 0ms}, {"c.caf", 2s}, {"c.caf.ready", 0ms}},
       {"a.caf", "c.caf", "b.caf"}},
      // A writer that marks its files is stalled, not finished, when an
      // unmarked file of its stops changing.
      {"a folder with markers never takes an unmarked file, however old",
       {{"system-1.caf", 9s}, {"system-1.caf.ready", 9s}, {"system-2.caf", 5s}, {"candidate-1.wav", 60s}},
       {"system-1.caf"}},
      {"a marker of a missing file still marks the folder", {{"system-2.caf.ready", 5s}, {"c.wav", 60s}}, {}},
      // A question is what the session waits for: the candidate's segment of
      // a number closes a little earlier but waits.
      {"the interviewer's first, each speaker's in time order",
       {{"candidate-000001.caf", 5s}, {"candidate-000001.caf.ready", 0ms}, {"interviewer-000001.caf", 4s},
        {"interviewer-000001.caf.ready", 0ms}, {"candidate-000002.caf", 2s}, {"candidate-000002.caf.ready", 0ms},
        {"interviewer-000002.caf", 1s}, {"interviewer-000002.caf.ready", 0ms}},
       {"interviewer-000001.caf", "interviewer-000002.caf", "candidate-000001.caf", "candidate-000002.caf"}},
      {"the FFmpeg adapter's names too, unknown speakers with the candidate's",
       {{"microphone-000001.wav", 5s}, {"other.wav", 4s}, {"system-000001.wav", 3s}, {"system-000002.wav", 2s}},
       {"system-000001.wav", "system-000002.wav", "microphone-000001.wav", "other.wav"}},
      {"so does a marker of a file that is no audio", {{"notes.txt.ready", 5s}, {"c.wav", 60s}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    for (const auto& [name, age] : row.files) file(name, age);
    EXPECT_EQ(scan(), row.expected);
  }
}

TEST_F(DiscoverReady, LeavesOutSubfoldersAndProcessedFiles) {
  fs::create_directories(dir / "sub");
  write_bytes(dir / "sub" / "candidate-1.wav", std::string(2048, 'a'));
  set_modified(dir / "sub" / "candidate-1.wav", now - 10s);
  fs::create_directories(dir / "folder.caf");
  set_modified(dir / "folder.caf", now - 10s);
  file("folder.caf.ready", 10s);
  for (const char* name : {"done.caf", "old.caf", "new.caf"}) {
    file(name, 10s);
    file(std::string(name) + ".ready", 10s);
  }
  ProcessedSet processed{(dir / "done.caf").string(), (dir / "old.caf").string()};
  EXPECT_EQ(scan(processed), std::vector<std::string>{"new.caf"});
  // The same without markers, by the settle rule.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".ready") fs::remove(entry.path());
  EXPECT_EQ(scan(processed), std::vector<std::string>{"new.caf"});
}

TEST_F(DiscoverReady, AMissingFolderIsAnEmptyScan) {
  EXPECT_TRUE(discover_ready(dir / "absent", {}, now).empty());
}

}  // namespace
}  // namespace tovrin::sidecar::runner
