// The transcriber's pure rules and its one scan of the segments folder, over
// real files whose modification times are set explicitly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
using transcriber_testing::write_wav;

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
      {"é ü 1", {}, ""},  // only ASCII letters and digits count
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
      {"system-000001.wav", Speaker::interviewer},      {"System-000001.wav", Speaker::interviewer},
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
  rows.push_back(
      {"typing in a quiet room",
       Labelled{}.pause(2.0).under(noise(Noise::typing, 2.0, -45)).under(noise(Noise::room, 2.0, -55)), false,
       std::nullopt}
  );
  // Loud sound without speech: the engine judges it, as it always did.
  rows.push_back({"a loud hum", Labelled{}.pause(1.0).under(noise(Noise::hum, 1.0, -20)), true, std::nullopt});
  rows.push_back({"a question and 0.3 s of silence", Labelled{}.pause(0.5).say(question).pause(0.3), true, 0.3});
  rows.push_back(
      {"a question and 1.2 s of room noise",
       Labelled{}.pause(0.5).say(question).pause(1.2).under(noise(Noise::room, 4.0, -50)), true, 1.2}
  );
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
    ASSERT_TRUE(metadata.contains(std::string(kSilenceAfterKey)) && metadata.contains(std::string(kSpeechEndedAtKey)))
        << metadata.dump();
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
  for (const char* good : {"tiny.en", "base.en", "small.en", "large-v3", "my_model.2"})
    EXPECT_TRUE(is_valid_model_name(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", ".hidden", "tiny en", "x\n", "模型"})
    EXPECT_FALSE(is_valid_model_name(bad)) << bad;
}

std::string little_endian(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

constexpr std::uint32_t kPlaceholder = 0xFFFFFFFF;

// A WAV header as FFmpeg's muxer writes it: "RIFF", "fmt ", an optional
// "LIST" of tags, "data"; the sizes are placeholders until the file ends.
std::string wav_header(
    std::uint32_t riff_size, std::uint32_t data_size, bool tags = false, std::string_view magic = "RIFF"
) {
  std::string out = std::string(magic) + little_endian(riff_size) + "WAVE";
  out += "fmt " + little_endian(16) + std::string(16, '\x01');
  if (tags) out += "LIST" + little_endian(26) + "INFOISFT" + little_endian(14) + std::string("Lavf60.16.100\0", 14);
  out += "data" + little_endian(data_size);
  return out;
}

// A finished 16 kHz mono WAV of `bytes` bytes (its samples are not read).
std::string finished_wav(std::size_t bytes) {
  const auto data = static_cast<std::uint32_t>(bytes - 44);
  std::string out = wav_header(data + 36, data);
  out.resize(bytes, 'a');
  return out;
}

// One scan at a fixed moment; every file's time is set relative to it.
class DiscoverReady : public ::testing::Test {
 protected:
  const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  TempDir dir{"tovrin-discover"};

  // A ".wav" gets a finished header, anything else `bytes` of filler.
  fs::path file(const std::string& name, std::chrono::milliseconds age, std::size_t bytes = 2048) {
    const fs::path path = dir / name;
    write_bytes(path, name.ends_with(".wav") ? finished_wav(bytes) : std::string(bytes, 'a'));
    set_modified(path, now - age);
    return path;
  }
  fs::path file_with(const std::string& name, std::chrono::milliseconds age, std::string header) {
    const fs::path path = dir / name;
    header.resize(std::max<std::size_t>(header.size(), 2048), 'a');
    write_bytes(path, header);
    set_modified(path, now - age);
    return path;
  }
  void clear() {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
  }
  std::vector<std::string> scan(const ProcessedSet& processed = {}, bool stopping = false) {
    std::vector<std::string> names;
    for (const fs::path& path : discover_ready(dir.path(), processed, now, stopping)) {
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
      {"unmarked at 1.1 s", {{"system-1.wav", 1100ms}}, {"system-1.wav"}},
      {"unmarked at 0.9 s", {{"system-1.wav", 900ms}}, {}},
      {"unmarked at exactly 1 s", {{"candidate-1.wav", 1000ms}}, {}},
      {"every audio suffix, a CAF only by its marker",
       {{"a.wav", 5s}, {"b.m4a", 4s}, {"c.caf", 3s}},
       {"a.wav", "b.m4a"}},
      // The capture helper's first segments have no marker yet: a stalled
      // helper's half file is not taken.
      {"an unmarked CAF however old", {{"system-000001.caf", 60s}, {"microphone-000001.caf", 60s}}, {}},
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
       {{"candidate-000001.caf", 5s},
        {"candidate-000001.caf.ready", 0ms},
        {"interviewer-000001.caf", 4s},
        {"interviewer-000001.caf.ready", 0ms},
        {"candidate-000002.caf", 2s},
        {"candidate-000002.caf.ready", 0ms},
        {"interviewer-000002.caf", 1s},
        {"interviewer-000002.caf.ready", 0ms}},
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

// FFmpeg writes a WAV's sizes when it ends the file: until then a stalled
// recorder's segment is unchanged for as long as it stalls, and only its
// header tells it from a finished one.
TEST_F(DiscoverReady, AnUnmarkedWavIsTakenOnceFfmpegWroteItsSizes) {
  struct File {
    std::string name;
    std::chrono::milliseconds age;
    std::string header;  // empty: a finished WAV
  };
  struct Row {
    const char* what;
    std::vector<File> files;
    bool stopping;
    std::vector<std::string> expected;
  };
  const std::string placeholders = wav_header(kPlaceholder, kPlaceholder, true);
  const Row rows[] = {
      {"sizes written", {{"system-000001.wav", 60s, wav_header(2040, 2000, true)}}, false, {"system-000001.wav"}},
      {"both sizes still placeholders", {{"system-000001.wav", 60s, placeholders}}, false, {}},
      {"the RIFF size a placeholder", {{"system-000001.wav", 60s, wav_header(kPlaceholder, 2000)}}, false, {}},
      {"the data size a placeholder", {{"system-000001.wav", 60s, wav_header(2040, kPlaceholder, true)}}, false, {}},
      {"zero sizes", {{"a-1.wav", 60s, wav_header(0, 2000)}, {"b-1.wav", 60s, wav_header(2040, 0)}}, false, {}},
      {"no data chunk yet", {{"system-000001.wav", 60s, wav_header(2040, 2000).substr(0, 36)}}, false, {}},
      {"not a RIFF file", {{"system-000001.wav", 60s, std::string(64, 'a')}}, false, {}},
      {"an RF64 file",
       {{"system-000001.wav", 60s, wav_header(kPlaceholder, kPlaceholder, false, "RF64")}},
       false,
       {"system-000001.wav"}},
      {"a later segment of the same role ends it",
       {{"system-000001.wav", 60s, placeholders}, {"system-000002.wav", 0ms, placeholders}},
       false,
       {"system-000001.wav"}},
      {"a later segment of another role does not",
       {{"system-000001.wav", 60s, placeholders},
        {"microphone-000002.wav", 60s, placeholders},
        {"systemx-000003.wav", 60s, placeholders}},
       false,
       {}},
      {"still settled once a later segment is there",
       {{"system-000001.wav", 500ms, placeholders}, {"system-000002.wav", 0ms, placeholders}},
       false,
       {}},
      {"a stopped session takes every unmarked WAV and M4A, never an unmarked CAF",
       {{"system-000001.wav", 0ms, placeholders}, {"microphone-000001.m4a", 0ms, ""}, {"x-1.caf", 60s, ""}},
       true,
       {"system-000001.wav", "microphone-000001.m4a"}},
      {"a stopped session still leaves a marking writer's unmarked files",
       {{"system-000001.caf", 0ms, ""}, {"system-000001.caf.ready", 0ms, ""}, {"system-000002.wav", 60s, ""}},
       true,
       {"system-000001.caf"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    clear();
    for (const File& f : row.files) {
      if (f.header.empty())
        file(f.name, f.age);
      else
        file_with(f.name, f.age, f.header);
    }
    auto scanned = scan({}, row.stopping);
    std::ranges::sort(scanned);
    auto expected = row.expected;
    std::ranges::sort(expected);
    EXPECT_EQ(scanned, expected);
  }
  // What FFmpeg leaves when it ends a file is read by the header check.
  clear();
  const fs::path real = dir / "system-000009.wav";
  write_wav(real, 0.5);
  EXPECT_TRUE(wav_sizes_written(real));
}

TEST(PostedListPath, BesideTheSegmentsFolder) {
  EXPECT_EQ(posted_list_path("/data/segments/s-1-17"), fs::path("/data/segments/s-1-17.posted"));
  EXPECT_EQ(posted_list_path("/data/segments/s-1-17/"), fs::path("/data/segments/s-1-17.posted"));
  EXPECT_EQ(posted_list_path("rel/./seg"), fs::path("rel/seg.posted"));
}

TEST_F(DiscoverReady, LeavesOutSubfoldersAndProcessedFiles) {
  fs::create_directories(dir / "sub");
  write_bytes(dir / "sub" / "candidate-1.wav", std::string(2048, 'a'));
  set_modified(dir / "sub" / "candidate-1.wav", now - 10s);
  fs::create_directories(dir / "folder.caf");
  set_modified(dir / "folder.caf", now - 10s);
  file("folder.caf.ready", 10s);
  for (const char* name : {"done.wav", "old.wav", "new.wav"}) {
    file(name, 10s);
    file(std::string(name) + ".ready", 10s);
  }
  ProcessedSet processed{(dir / "done.wav").string(), (dir / "old.wav").string()};
  EXPECT_EQ(scan(processed), std::vector<std::string>{"new.wav"});
  // The same without markers, by the settle rule.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".ready") fs::remove(entry.path());
  EXPECT_EQ(scan(processed), std::vector<std::string>{"new.wav"});
}

TEST_F(DiscoverReady, AMissingFolderIsAnEmptyScan) { EXPECT_TRUE(discover_ready(dir / "absent", {}, now).empty()); }

}  // namespace
}  // namespace tovrin::sidecar::runner
