// Which waiting segments make the next window, what the interviewer's
// speech holds back, how the text is shared out again, and when the page is
// told the transcriber is behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sidecars/tovrin/runner/backlog.h"
#include "sidecars/tovrin/runner/runner.h"
#include "sidecars/tovrin/runner/window_plan.h"

namespace tovrin::sidecar::runner {
namespace {

using namespace std::chrono_literals;
constexpr Speaker I = Speaker::interviewer;
constexpr Speaker C = Speaker::candidate;
constexpr Speaker U = Speaker::unknown;

TEST(WindowPlan, InterviewerFirstWindowFullCandidateBacklogCut) {
  struct Row {
    std::string name;
    std::vector<WaitingSegment> waiting;
    std::vector<std::size_t> take;
    std::vector<std::size_t> skip;
  };
  const Row rows[] = {
      {"nothing waits", {}, {}, {}},
      {"one segment", {{C, 3}}, {0}, {}},
      // Whatever the order they were read in, no candidate segment joins or
      // precedes a waiting question, and none is cut for it.
      {"the interviewer's alone while they wait", {{C, 3}, {I, 2}, {C, 4}, {I, 3}}, {1, 3}, {}},
      {"no cut while the interviewer waits", {{I, 2}, {C, 15}, {C, 15}}, {0}, {}},
      {"one speaker's segments joined in order", {{C, 3}, {C, 4}, {C, 1}}, {0, 1, 2}, {}},
      // 20 + 0.5 + 9 = 29.5 fits; the next 2 s with its gap would not.
      {"up to one window", {{I, 20}, {I, 9}, {I, 2}}, {0, 1}, {}},
      {"exactly one window", {{I, 14.75}, {I, 14.75}}, {0, 1}, {}},
      {"a segment longer than a window alone", {{I, 40}, {I, 2}}, {0}, {}},
      {"the window's first speaker only", {{U, 2}, {C, 3}, {U, 1}}, {0, 2}, {}},
      // Counted from the newest: 8, 16, then 24 is past the limit.
      {"the candidate's oldest past the limit cut", {{C, 8}, {C, 8}, {C, 8}}, {1, 2}, {0}},
      {"exactly the limit kept", {{C, 10}, {C, 10}}, {0, 1}, {}},
      {"the newest kept however long", {{C, 10}, {C, 25}}, {1}, {0}},
      {"a long newest one alone", {{C, 25}}, {0}, {}},
      {"only the candidate's count", {{U, 30}, {C, 12}, {C, 12}}, {0}, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WindowPlan plan = plan_window(row.waiting);
    EXPECT_EQ(plan.take, row.take);
    EXPECT_EQ(plan.skip, row.skip);
  }
}

speech::Segment said(std::string text, double start, double end, double no_speech = 0.1) {
  speech::Segment s;
  s.text = std::move(text);
  s.start = start;
  s.end = end;
  s.no_speech_prob = no_speech;
  return s;
}

// What the engine gives for the joined audio when it hears each part as it
// heard the part alone: the same segments, moved to where the part lies, a
// segment's edges allowed to stray into the silence between parts (the
// timestamps are 20 ms steps and seldom exact).
TEST(WindowPlan, JoinedSegmentsGiveTheTextOfEachHeardAlone) {
  struct Part {
    double seconds;
    std::vector<speech::Segment> alone;  // one window's result for the part on its own
  };
  struct Row {
    std::string name;
    std::vector<Part> parts;
    double stray = 0;  // seconds each edge strays outwards
  };
  const Row rows[] = {
      {"one part", {{4, {said(" What is a KV cache?", 0, 3.2)}}}},
      {"three parts",
       {{2, {said(" Tell me about", 0, 1.8)}},
        {3, {said(" your last project", 0.2, 2.9)}},
        {1.5, {said(" on vLLM.", 0, 1.4)}}}},
      {"two segments in one part",
       {{6, {said(" First we shard.", 0, 2.5), said(" Then we cache.", 2.6, 5.8)}}, {2, {said(" Right.", 0, 1)}}}},
      {"a part without speech between two", {{2, {said(" Yes.", 0, 1)}}, {3, {}}, {2, {said(" And Helm.", 0.4, 1.9)}}}},
      {"edges running into the gaps",
       {{2, {said(" Kubernetes", 0, 2)}}, {2, {said(" and OpenShift", 0, 2)}}, {2, {said(" both.", 0, 2)}}},
       0.24},
      {"short parts", {{0.4, {said(" Ok.", 0, 0.4)}}, {0.3, {said(" Yes.", 0, 0.3)}}}, 0.2},
      {"a long window",
       {{12, {said(" A long answer", 0, 6), said(" about LoRA", 6, 11.9)}},
        {9, {said(" and QLoRA", 0, 8.9)}},
        {7, {said(" and evaluation.", 0.5, 7)}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> lengths;
    for (const Part& part : row.parts) lengths.push_back(part.seconds);
    const std::vector<double> offsets = part_offsets(lengths);
    ASSERT_EQ(offsets.size(), row.parts.size());
    speech::Transcript joined;
    for (std::size_t p = 0; p < row.parts.size(); ++p) {
      for (const speech::Segment& s : row.parts[p].alone) {
        joined.segments.push_back(
            said(s.text, offsets[p] + s.start - row.stray, offsets[p] + s.end + row.stray, s.no_speech_prob)
        );
        joined.text += s.text;
      }
    }
    const SharedText shared = share_by_part(joined, lengths);
    const std::vector<speech::Transcript>& split = shared.parts;
    ASSERT_EQ(split.size(), row.parts.size());
    for (std::size_t p = 0; p < row.parts.size(); ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(shared.carrier[p], p);
      speech::Transcript alone;
      alone.segments = row.parts[p].alone;
      for (const speech::Segment& s : alone.segments) alone.text += s.text;
      EXPECT_EQ(transcript_text(split[p]), transcript_text(alone));
      ASSERT_EQ(split[p].segments.size(), alone.segments.size());
      for (std::size_t s = 0; s < alone.segments.size(); ++s) {
        EXPECT_NEAR(split[p].segments[s].start, alone.segments[s].start - row.stray, 1e-9);
        EXPECT_NEAR(split[p].segments[s].end, alone.segments[s].end + row.stray, 1e-9);
      }
    }
  }
}

// Speech that runs on across a cut gives one engine segment over two parts,
// and the engine does not say where in it each word lies: the parts it spans
// are bound, the run's last part carries all their words, and every segment
// reaches exactly one part.
TEST(WindowPlan, ASegmentSpanningPartsBindsThemAndLosesNoWord) {
  struct Row {
    std::string name;
    std::vector<double> seconds;
    std::vector<speech::Segment> joined;  // times in the joined audio
    std::vector<std::string> texts;       // each part's transcript
    std::vector<std::size_t> carrier;
  };
  // Offsets: 2 s parts start at 0, 2.5, 5, 7.5.
  const Row rows[] = {
      {"a sentence running on into the next part",
       {2, 3},
       {said(" What is", 0, 1.6), said(" LoRA and why?", 1.8, 4.0)},
       {"", "What is LoRA and why?"},
       {1, 1}},
      // The only segment's middle lies in the later part: the earlier one
      // used to be left with nothing and be done with first.
      {"the only segment, its middle in the later part",
       {1, 3},
       {said(" Tell me about RAG.", 0.2, 3.0)},
       {"", "Tell me about RAG."},
       {1, 1}},
      {"the only segment, its middle in the earlier part",
       {3, 1},
       {said(" And Helm charts?", 0.5, 3.7)},
       {"", "And Helm charts?"},
       {1, 1}},
      {"three parts bound by two segments, a fourth apart",
       {2, 2, 2, 2},
       {said(" One", 0, 3), said(" two", 3.5, 5.5), said(" three.", 5.6, 6.9), said(" Four.", 7.6, 9)},
       {"", "", "One two three.", "Four."},
       {2, 2, 2, 3}},
      {"a bound pair after a part of its own",
       {2, 2, 2},
       {said(" Yes.", 0, 1.9), said(" The cache", 2.6, 5.2), said(" is paged.", 5.2, 6.8)},
       {"Yes.", "", "The cache is paged."},
       {0, 2, 2}},
      {"edges in the silence between bind nothing",
       {2, 2},
       {said(" Kubernetes", 0, 2.45), said(" and OpenShift.", 2.05, 4.5)},
       {"Kubernetes", "and OpenShift."},
       {0, 1}},
      {"a segment wholly in the silence goes to the part before it",
       {2, 2},
       {said(" Right.", 2.05, 2.45), said(" Go on.", 2.6, 4)},
       {"Right.", "Go on."},
       {0, 1}},
      {"a part without words between a bound pair and the end",
       {2, 2, 2},
       {said(" Shard by", 0, 2.7), said(" tenant.", 2.7, 4.4)},
       {"", "Shard by tenant.", ""},
       {1, 1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    speech::Transcript joined;
    joined.segments = row.joined;
    for (const speech::Segment& s : row.joined) joined.text += s.text;
    const SharedText shared = share_by_part(joined, row.seconds);
    ASSERT_EQ(shared.parts.size(), row.seconds.size());
    std::vector<std::string> texts;
    for (const speech::Transcript& part : shared.parts) texts.push_back(transcript_text(part));
    EXPECT_EQ(texts, row.texts);
    EXPECT_EQ(shared.carrier, row.carrier);
    // Every segment once, in order, and only in a part that carries itself.
    std::vector<std::string> given;
    const std::vector<double> offsets = part_offsets(row.seconds);
    for (std::size_t p = 0; p < shared.parts.size(); ++p) {
      if (!shared.parts[p].segments.empty()) {
        EXPECT_EQ(shared.carrier[p], p);
      }
      for (const speech::Segment& s : shared.parts[p].segments) {
        given.push_back(s.text);
        const auto original = std::ranges::find(row.joined, s.text, &speech::Segment::text);
        ASSERT_NE(original, row.joined.end());
        EXPECT_NEAR(s.start + offsets[p], original->start, 1e-9);
      }
    }
    std::vector<std::string> expected;
    for (const speech::Segment& s : row.joined) expected.push_back(s.text);
    EXPECT_EQ(given, expected);
  }
}

TEST(WindowPlan, JoinedAudioLiesWhereTheOffsetsSay) {
  const std::vector<float> a(16000, 0.25f);  // 1 s
  const std::vector<float> b(8000, -0.5f);   // 0.5 s
  const std::vector<float> c(3, 1.0f);
  const std::vector<const std::vector<float>*> parts = {&a, &b, &c};
  const std::vector<float> joined = join_parts(parts, 16000);
  const std::vector<double> lengths = {1.0, 0.5, 3.0 / 16000};
  const std::vector<double> offsets = part_offsets(lengths);
  ASSERT_EQ(joined.size(), a.size() + b.size() + c.size() + 2 * 8000);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto at = static_cast<std::size_t>(offsets[p] * 16000 + 0.5);
    SCOPED_TRACE(p);
    EXPECT_EQ(joined[at], parts[p]->front());
    EXPECT_EQ(joined[at + parts[p]->size() - 1], parts[p]->back());
    if (p > 0) {
      EXPECT_EQ(joined[at - 1], 0.0f);
      EXPECT_EQ(joined[at - 8000], 0.0f);
      EXPECT_NE(joined[at - 8001], 0.0f);
    }
  }
}

// The interviewer's speech holds back what waits and decides what stops a
// window; the clocks are the test's. Times are seconds from the test's
// "now" on both clocks.
struct SpeechMarker {
  std::string audio;
  double began;  // the marker's time
  double seen;   // when the run learned of it
};

InterviewerSpeech speech_with(const std::vector<SpeechMarker>& markers) {
  const auto wall = std::chrono::system_clock::time_point{} + 100000s;
  const auto steady = std::chrono::steady_clock::time_point{} + 100000s;
  InterviewerSpeech speech;
  for (const SpeechMarker& marker : markers) {
    const auto began =
        wall +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(marker.began));
    speech.began(
        marker.audio, began,
        steady +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(marker.seen)),
        // Each open segment was last written as the next marker appeared.
        speech.open().empty() ? std::chrono::system_clock::time_point{} : began - 100ms
    );
  }
  return speech;
}

std::chrono::system_clock::time_point wall_at(double seconds) {
  return std::chrono::system_clock::time_point{} + 100000s +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(WindowPolicy, WhatTheInterviewersSpeechHoldsBackAndWhatStopsAWindow) {
  using Rule = WindowStop::Rule;
  struct Waiting {
    Speaker speaker;
    double seconds;
    double audio_end;
  };
  struct Row {
    std::string name;
    std::vector<Waiting> waiting;
    std::vector<SpeechMarker> speaking;
    bool stopping = false;
    bool held = false;
    std::vector<std::size_t> take = {};
    std::vector<std::size_t> skip = {};
    Rule rule = Rule::never;
  };
  const Row rows[] = {
      {"nothing waits", {}, {}, false, true},
      {"a question, nobody speaking", {{I, 2, -1}}, {}, false, false, {0}, {}, Rule::question_goes_on},
      // Within kContinuation of the waiting audio's end: the same question.
      {"the question goes on in a segment not finished",
       {{I, 2, -3}, {I, 2, -1}},
       {{"system-3", -0.2, -0.2}},
       false,
       true},
      {"a new question after a pause holds nothing back",
       {{I, 2, -3}},
       {{"system-2", -1, -1}},
       false,
       false,
       {0},
       {},
       Rule::question_goes_on},
      {"a question of kQuestionHoldSeconds is heard while it goes on, and is not stopped",
       {{I, 12, -9}, {I, 8, -1}},
       {{"system-3", -0.5, -0.5}},
       false,
       false,
       {0, 1},
       {},
       Rule::never},
      {"the candidate waits while the interviewer speaks", {{C, 3, -1}}, {{"system-5", -4, -4}}, false, true},
      {"an unknown speaker waits as the candidate does", {{U, 3, -1}}, {{"system-5", -4, -4}}, false, true},
      {"past kCandidateHoldLimit of a talk the candidate is heard",
       {{C, 3, -1}},
       {{"system-5", -25, -25}},
       false,
       false,
       {0},
       {},
       Rule::question_begins},
      {"a marker whose segment never came holds nothing after kQuestionHoldLimit",
       {{C, 3, -1}},
       {{"system-5", -2, -31}},
       false,
       false,
       {0},
       {},
       Rule::question_begins},
      {"nothing is held once the run stops",
       {{C, 3, -1}},
       {{"system-5", -4, -4}},
       true,
       false,
       {0},
       {},
       Rule::question_begins},
      {"the candidate's backlog is cut when they are heard",
       {{C, 8, -20}, {C, 8, -10}, {C, 8, -1}},
       {},
       false,
       false,
       {1, 2},
       {0},
       Rule::question_begins},
  };
  const auto steady_now = std::chrono::steady_clock::time_point{} + 100000s;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<WaitingSegment> waiting;
    for (const Waiting& w : row.waiting) waiting.push_back({w.speaker, w.seconds, wall_at(w.audio_end)});
    InterviewerSpeech speech = speech_with(row.speaking);
    const auto window = next_window(waiting, speech, wall_at(0), steady_now, row.stopping);
    ASSERT_EQ(!window, row.held);
    if (!window) continue;
    EXPECT_EQ(window->plan.take, row.take);
    EXPECT_EQ(window->plan.skip, row.skip);
    EXPECT_EQ(window->stop.rule, row.rule);
    EXPECT_EQ(window->stop.window_end, waiting[row.take.back()].audio_end);
  }

  // A marker that holds nothing any longer is forgotten.
  InterviewerSpeech stale = speech_with({{"system-5", -2, -31}});
  EXPECT_FALSE(stale.speaking(steady_now));
  EXPECT_TRUE(stale.open().empty());
  // A segment in which speech began is taken once.
  InterviewerSpeech open = speech_with({{"system-5", -2, -2}});
  EXPECT_TRUE(open.taken("system-5"));
  EXPECT_FALSE(open.taken("system-5"));
  EXPECT_FALSE(open.speaking(steady_now));
}

TEST(WindowPolicy, AWindowGivesWayToTheQuestionItWaitsFor) {
  using Rule = WindowStop::Rule;
  struct Row {
    std::string name;
    Rule rule;
    std::vector<SpeechMarker> speaking;  // before the new marker
    std::optional<double> written;       // when the open segments were last written
    std::optional<double> began;         // the new marker's time; none when it is gone
    bool gives_way;
  };
  const Row rows[] = {
      {"never", Rule::never, {}, std::nullopt, -0.1, false},
      {"the question goes on from the window's end", Rule::question_goes_on, {}, std::nullopt, -0.5, true},
      {"a new question after a pause", Rule::question_goes_on, {}, std::nullopt, 1.0, false},
      {"a question's marker that is gone", Rule::question_goes_on, {}, std::nullopt, std::nullopt, false},
      {"the candidate's window, a question begins", Rule::question_begins, {}, std::nullopt, -0.1, true},
      {"the candidate's window, a marker that is gone", Rule::question_begins, {}, std::nullopt, std::nullopt, true},
      // A talk begun 25 s ago goes on: the candidate is heard between its
      // windows.
      {"the candidate's window, a talk goes on",
       Rule::question_begins,
       {{"system-1", -25, -25}, {"system-2", -13, -13}, {"system-3", -1, -1}},
       -0.1,
       -0.05,
       false},
      {"the candidate's window, a question after the talk's pause",
       Rule::question_begins,
       {{"system-1", -25, -25}},
       -3,
       -0.05,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const InterviewerSpeech speech = speech_with(row.speaking);
    const WindowStop stop{row.rule, wall_at(-1)};
    const std::optional<std::chrono::system_clock::time_point> began =
        row.began ? std::optional(wall_at(*row.began)) : std::nullopt;
    const auto written = row.written ? wall_at(*row.written) : std::chrono::system_clock::time_point{};
    EXPECT_EQ(stop.gives_way(began, speech, written, wall_at(0)), row.gives_way);
  }
}

TEST(BacklogReport, WarnsOnceARepeatsAtMostEveryFewSecondsAndRecoversOnAPost) {
  struct Step {
    double backlog;
    bool at_post;
    std::chrono::seconds at;
    std::string text;  // empty: nothing posted
  };
  const std::string behind7 =
      "Transcription is 7 s behind the conversation: base.en, a smaller speech model, is "
      "installed; choose it in Device runtime";
  const Step steps[] = {
      {1.0, true, 0s, ""},
      {5.0, false, 1s, ""},  // not past the figure
      {7.2, false, 2s, behind7},
      {9.0, true, 3s, ""},   // told already
      {2.0, false, 4s, ""},  // an empty queue is not a post
      {12.4, false, 17s,
       "Transcription is 12 s behind the conversation: base.en, a smaller speech model, is "
       "installed; choose it in Device runtime"},
      {3.1, true, 18s, ""},
      {3.0, true, 19s, "Transcription recovered: back to real time"},
      {1.0, true, 20s, ""},
      {6.6, true, 21s,
       "Transcription is 7 s behind the conversation: base.en, a smaller speech model, is "
       "installed; choose it in Device runtime"},
  };
  BacklogReport report;
  const auto start = BacklogReport::Clock::time_point{} + 1000s;
  int asked = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    const auto notice = report.update(step.backlog, step.at_post, start + step.at, [&]() -> std::optional<std::string> {
      ++asked;
      return "base.en";
    });
    EXPECT_EQ(notice ? notice->text : "", step.text);
    if (!notice) continue;
    EXPECT_EQ(notice->metadata.at(std::string(kBacklogKey)), std::round(step.backlog * 10) / 10);
    const bool warning = notice->metadata.contains(std::string(kWarningKey));
    EXPECT_EQ(warning, step.text.starts_with("Transcription is"));
    if (warning) {
      EXPECT_EQ(notice->metadata.at(std::string(kSmallerModelKey)), "base.en");
    }
  }
  EXPECT_EQ(asked, 3);

  // Without a smaller model installed the warning still comes, naming the
  // one to download where a smaller one is published.
  const struct {
    std::string model, text;
    std::optional<std::string> download;
  } alone_rows[] = {
      {"", "Transcription is 30 s behind the conversation: a smaller speech model would keep up", std::nullopt},
      {"small.en-q5_1",
       "Transcription is 30 s behind the conversation: a smaller speech model would keep up; download base.en-q5_1 in "
       "Device runtime, \"Speech models\"",
       "base.en-q5_1"},
      {"tiny.en", "Transcription is 30 s behind the conversation: a smaller speech model would keep up", std::nullopt},
  };
  for (const auto& row : alone_rows) {
    SCOPED_TRACE(row.model);
    BacklogReport alone(row.model);
    const auto notice = alone.update(30, false, start, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, row.text);
    EXPECT_FALSE(notice->metadata.contains(std::string(kSmallerModelKey)));
    const auto download = notice->metadata.find(std::string(kDownloadModelKey));
    EXPECT_EQ(
        download == notice->metadata.end() ? std::nullopt : std::optional(download->get<std::string>()), row.download
    );
  }
}

TEST(BacklogReport, SmallerModelToDownload) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"small.en", "base.en"},   {"small.en-q5_1", "base.en-q5_1"}, {"base.en-q8_0", "tiny.en-q8_0"},
      {"medium.en", "small.en"}, {"tiny.en", std::nullopt},         {"large-v3", std::nullopt},
      {"custom", std::nullopt},
  };
  for (const auto& [current, expected] : rows) {
    SCOPED_TRACE(current);
    EXPECT_EQ(smaller_model_to_download(current), expected);
  }
}

TEST(BacklogReport, SkippedCandidateAudioIsNamed) {
  const std::vector<std::string> names = {"microphone-000003.wav", "microphone-000004.wav"};
  const StatusNotice notice = skipped_notice(names, 11.26, 24.04);
  EXPECT_EQ(
      notice.text, "Candidate audio left untranscribed to keep up with the interviewer: 11 s, kept in the recording"
  );
  EXPECT_EQ(
      notice.metadata,
      (json::Value{{"skipped_audio", names}, {"skipped_seconds", 11.3}, {"backlog_seconds", 24.0}, {"warning", true}})
  );
}

TEST(BacklogReport, NextSmallerInstalledModel) {
  struct Row {
    std::string current;
    std::vector<std::string> installed;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"small.en", {"tiny.en", "base.en", "small.en"}, "base.en"},
      {"small.en-q5_1", {"base.en", "base.en-q5_1", "tiny.en-q5_1"}, "base.en-q5_1"},
      {"small.en-q5_1", {"base.en", "tiny.en-q5_1"}, "base.en"},
      {"small", {"base.en", "base"}, "base"},
      {"base.en", {"small.en", "base.en-q5_1", "tiny.en"}, "tiny.en"},
      {"tiny.en", {"tiny.en-q5_1", "base.en"}, std::nullopt},
      {"large-v3", {"medium.en", "small.en"}, "medium.en"},
      {"base.en", {}, std::nullopt},
      {"custom", {"tiny.en"}, std::nullopt},
      {"smallish", {"tiny.en"}, std::nullopt},
      {"small.en", {"tinyish", "base-fast"}, "base-fast"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current);
    EXPECT_EQ(next_smaller_model(row.current, row.installed), row.expected);
  }
}

}  // namespace
}  // namespace tovrin::sidecar::runner
