// The segment writer on synthetic buffers, its files read back with
// libsndfile: numbering, rotation, markers, failures and crashes.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/segment_writer.h"
#include "capture_testing.h"

namespace tovrin::capture::testing {
namespace {

constexpr int kCafPcm16Le = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
constexpr std::int64_t k10ms = kRate / 100;

// A writer whose failure lines are kept for the test.
struct Recorded {
  std::vector<std::string> lines;
  SegmentWriter writer;
  explicit Recorded(const std::filesystem::path& directory, std::string label = "interviewer")
      : writer(std::move(label), directory, kDefaultSegmentSeconds, [this](std::string_view line) {
          lines.emplace_back(line);
        }) {}
};

void append_at(SegmentWriter& writer, std::int64_t frame, std::int64_t frames = k10ms) {
  const auto made = pattern_buffer(frame, frames);
  writer.append(made.buffer);
}

TEST(SegmentFileName, CounterInAtLeastSixDigits) {
  struct Row {
    const char* label;
    std::int64_t counter;
    const char* name;
  };
  for (const Row& row :
       {Row{"interviewer", 1, "interviewer-000001.caf"}, Row{"candidate", 42, "candidate-000042.caf"},
        Row{"interviewer", 999999, "interviewer-999999.caf"}, Row{"interviewer", 1000000, "interviewer-1000000.caf"}}) {
    EXPECT_EQ(segment_file_name(row.label, row.counter), row.name);
  }
}

TEST(SegmentWriter, FirstUsableBufferOpensSegmentOneAndStopMarksIt) {
  TempDir dir;
  Recorded recorded(dir.path());
  AudioBuffer not_ready;
  not_ready.rate = kRate;
  not_ready.channels = kChannels;
  recorded.writer.append(not_ready);
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(recorded.writer.counter(), 0);

  append_at(recorded.writer, 0);
  append_at(recorded.writer, k10ms);
  // Open and readable while it is written, but not marked.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"interviewer-000001.caf"});
  auto open = read_segment(dir.path() / "interviewer-000001.caf");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->frames(), 2 * k10ms);

  recorded.writer.stop();
  EXPECT_EQ(
      list_folder(dir.path()), (std::vector<std::string>{"interviewer-000001.caf", "interviewer-000001.caf.ready"})
  );
  EXPECT_EQ(read_text(dir.path() / "interviewer-000001.caf.ready"), "");
  // What was said in a call is private, whatever the process's umask.
  for (const char* name : {"interviewer-000001.caf", "interviewer-000001.caf.ready"}) {
    EXPECT_EQ(
        std::filesystem::status(dir.path() / name).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
    ) << name;
  }
  const auto segment = read_segment(dir.path() / "interviewer-000001.caf");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->format, kCafPcm16Le);
  EXPECT_EQ(segment->rate, 48000);
  EXPECT_EQ(segment->channels, 2);
  EXPECT_EQ(segment->samples, pattern_samples(0, 2 * k10ms));
  EXPECT_EQ(recorded.lines, std::vector<std::string>{});

  // A second stop, and a stop with nothing open, change nothing.
  recorded.writer.stop();
  TempDir empty;
  Recorded idle(empty.path());
  idle.writer.stop();
  EXPECT_EQ(list_folder(empty.path()), std::vector<std::string>{});
  EXPECT_EQ(idle.lines, std::vector<std::string>{});
}

// Ten seconds of 10 ms buffers: the buffer at exactly 5.00 s opens segment
// 2, and every sample lands in exactly one segment, in order.
TEST(SegmentWriter, RotatesAtFiveSecondsWithoutLosingOrDoublingSamples) {
  TempDir dir;
  Recorded recorded(dir.path());
  const std::int64_t buffers = 1001;  // 0.00 s to 10.00 s
  for (std::int64_t i = 0; i < buffers; ++i) {
    append_at(recorded.writer, i * k10ms);
    if (i == 500) {
      // Segment 1 is finished and marked as soon as 2 opens.
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "interviewer-000001.caf.ready"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "interviewer-000002.caf.ready"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "interviewer-000003.caf.ready"));
  recorded.writer.stop();

  EXPECT_EQ(
      list_folder(dir.path()),
      (std::vector<std::string>{
          "interviewer-000001.caf", "interviewer-000001.caf.ready", "interviewer-000002.caf",
          "interviewer-000002.caf.ready", "interviewer-000003.caf", "interviewer-000003.caf.ready"})
  );
  std::vector<std::int16_t> all;
  const std::int64_t expected_frames[] = {500 * k10ms, 500 * k10ms, k10ms};
  for (int n = 1; n <= 3; ++n) {
    const auto segment = read_segment(dir.path() / segment_file_name("interviewer", n));
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->frames(), expected_frames[n - 1]) << n;
    all.insert(all.end(), segment->samples.begin(), segment->samples.end());
  }
  EXPECT_EQ(all, pattern_samples(0, buffers * k10ms));
  EXPECT_EQ(recorded.lines, std::vector<std::string>{});
}

// Where a stream with gaps (or times in another timescale) is cut: the
// buffer at or past five seconds after the segment's first opens the next.
TEST(SegmentWriter, RotationFollowsPresentationTimes) {
  struct Row {
    const char* name;
    std::vector<MediaTime> times;
    std::vector<int> buffers_per_segment;
  };
  const std::int32_t rate = kRate;
  const Row rows[] = {
      {"gap over five seconds", {{0, rate}, {k10ms, rate}, {7 * rate, rate}}, {2, 1}},
      {"just under five seconds", {{0, rate}, {5 * rate - 1, rate}}, {2}},
      {"exactly five seconds", {{0, rate}, {5 * rate, rate}}, {1, 1}},
      {"start later than zero", {{3 * rate, rate}, {7 * rate, rate}, {8 * rate, rate}}, {2, 1}},
      {"another timescale", {{0, rate}, {4999, 1000}, {5000, 1000}}, {2, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Recorded recorded(dir.path());
    std::int64_t frame = 0;
    for (const MediaTime& time : row.times) {
      auto made = pattern_buffer(frame);
      made.buffer.time = time;
      recorded.writer.append(made.buffer);
      frame += k10ms;
    }
    recorded.writer.stop();
    ASSERT_EQ(recorded.writer.counter(), static_cast<std::int64_t>(row.buffers_per_segment.size()));
    for (std::size_t n = 0; n < row.buffers_per_segment.size(); ++n) {
      const auto name = segment_file_name("interviewer", static_cast<std::int64_t>(n + 1));
      const auto segment = read_segment(dir.path() / name);
      ASSERT_TRUE(segment) << name;
      EXPECT_EQ(segment->frames(), row.buffers_per_segment[n] * k10ms) << name;
      EXPECT_TRUE(std::filesystem::exists(dir.path() / (name + ".ready"))) << name;
    }
  }
}

// A buffer that cannot start a segment prints one line and uses up one
// number; the writer goes on with the next buffer.
TEST(SegmentWriter, FailedStartsUseUpANumberAndAreRetried) {
  struct Row {
    const char* name;
    std::uint32_t rate;
    std::uint32_t channels;
    bool folder_missing;
    std::string line;
  };
  const Row rows[] = {
      {"no rate", 0, 2, false, "Tovrin interviewer writer error: missing audio stream description"},
      {"no channels", 48000, 0, false, "Tovrin interviewer writer error: missing audio stream description"},
      {"too many channels", 48000, 5000, false, "Tovrin interviewer writer error: input format is not supported"},
      {"folder missing", 48000, 2, true, "Tovrin writer error: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir parent;
    const auto dir = parent.path() / "segments";
    if (!row.folder_missing) std::filesystem::create_directory(dir);
    Recorded recorded(dir);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(k10ms) * 2, 7);
    AudioBuffer bad{MediaTime{0, 48000}, row.rate, row.channels, samples};
    recorded.writer.append(bad);
    recorded.writer.append(bad);
    EXPECT_EQ(recorded.lines, (std::vector<std::string>{row.line, row.line}));
    EXPECT_EQ(recorded.writer.counter(), 2);

    std::filesystem::create_directories(dir);
    append_at(recorded.writer, 0);
    recorded.writer.stop();
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"interviewer-000003.caf", "interviewer-000003.caf.ready"}));
    EXPECT_EQ(recorded.lines.size(), 2u);
  }
}

// Files of an earlier run whose numbers come round again: the segment is
// replaced, and its old marker goes at once, not when the new one is done.
TEST(SegmentWriter, ReplacesAnEarlierRunsSegmentAndRemovesItsMarkerFirst) {
  TempDir dir;
  write_text(dir.path() / "interviewer-000001.caf", "an earlier run's segment");
  write_text(dir.path() / "interviewer-000001.caf.ready", "");
  Recorded recorded(dir.path());
  append_at(recorded.writer, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "interviewer-000001.caf.ready"));
  recorded.writer.stop();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "interviewer-000001.caf.ready"));
  const auto segment = read_segment(dir.path() / "interviewer-000001.caf");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->samples, pattern_samples(0, k10ms));
}

TEST(SegmentWriter, BuffersOfAnotherFormatThanTheSegmentsAreDropped) {
  TempDir dir;
  Recorded recorded(dir.path());
  append_at(recorded.writer, 0);
  std::vector<std::int16_t> mono(static_cast<std::size_t>(k10ms), 5);
  recorded.writer.append(AudioBuffer{MediaTime{k10ms, 48000}, 48000, 1, mono});
  recorded.writer.append(AudioBuffer{MediaTime{k10ms, 48000}, 44100, 2, mono});
  append_at(recorded.writer, k10ms);
  recorded.writer.stop();
  const auto segment = read_segment(dir.path() / "interviewer-000001.caf");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->samples, pattern_samples(0, 2 * k10ms));
}

// A writer killed in the middle of a segment leaves a file that reads back
// with every sample written so far, and no marker.
TEST(SegmentWriter, SegmentOfAKilledWriterIsReadable) {
  TempDir dir;
  TempDir output;
  Program child(TOVRIN_SEGMENT_WRITER_CHILD, {dir.path().string(), "250", "hold"}, {}, output.path());
  ASSERT_TRUE(eventually([&] { return child.out() == "written\n"; })) << child.err();
  child.signal(SIGKILL);
  const auto exit = child.wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGKILL);

  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"interviewer-000001.caf"});
  const auto segment = read_segment(dir.path() / "interviewer-000001.caf");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->format, kCafPcm16Le);
  EXPECT_EQ(segment->samples, pattern_samples(0, 250 * k10ms));
}

// On a small file system that fills up during segment 2, segment 1 is
// marked and segment 2 never is. The file system exists only in the child's
// own mount namespace, so the child lists the folder itself.
TEST(SegmentWriter, SegmentCutShortByAFullDiskIsNeverMarked) {
  TempDir dir;
  TempDir output;
  Program child(
      "/usr/bin/unshare",
      {"--map-root-user", "--mount", "/bin/sh", "-c",
       "mount -t tmpfs -o size=1200k tmpfs \"$1\" || exit 77; exec \"$2\" \"$1\" 1000 stop", "sh", dir.path().string(),
       TOVRIN_SEGMENT_WRITER_CHILD},
      {}, output.path()
  );
  const auto exit = child.wait_for(60s);
  ASSERT_TRUE(exit);
  if (exit->code == 77) GTEST_SKIP() << "no private tmpfs here: " << child.err();
  EXPECT_EQ(exit->code, 0) << child.err();
  EXPECT_EQ(child.out(), "interviewer-000001.caf\ninterviewer-000001.caf.ready\ninterviewer-000002.caf\n");
}

}  // namespace
}  // namespace tovrin::capture::testing
