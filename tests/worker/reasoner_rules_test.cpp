// The reasoner's rules on a clock of the test's own: what is a question, how
// fragments join, when the mixed-input fallback takes candidate text, which
// screenshot goes to the engine. The loop runs against the real bridge with
// an engine that records what it was asked.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/bridge_fixture.h"
#include "harness/temp_dir.h"
#include "worker/events.h"
#include "common/text.h"
#include "sidecars/tovrin/worker/reasoner.h"

namespace tovrin::sidecar::reasoner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using worker_testing::event_of;

// A question mark anywhere settles it, even alone; without one, a sentence must begin with a
// question opener. Case and runs of whitespace don't matter, and later sentences count too:
// "Thanks. What did you build" passes on its second. The opener must be a whole word, so "whatever
// works" fails, and a full stop splits sentences just where whitespace follows, so "Good.Why"
// stays one sentence.
TEST(LooksLikeQuestion, ByMarkOpenerOrLaterSentence) {
  const struct {
    const char* text;
    bool question;
  } cases[] = {
      {"Can you walk me through your last project", true},
      {"Explain.", false},
      {"Explain?", true},
      {"Thanks. What did you build", true},
      {"Great. Let's move on", false},
      {"Okay sure", false},
      {"So, okay?  \n", true},
      {"  WALK   me\tthrough the design", true},
      {"Nice!! how would you scale it", true},
      {"Right...   tell me more", true},
      {"whatever works", false},
      {"Somehow.we got there", false},
      {"Good.Why", false},
      {"", false},
      {"?", true},
  };
  // The text is streamed into the failure message because the rows have no names; without it a
  // failing row could not be told from the others.
  for (const auto& c : cases) EXPECT_EQ(looks_like_question(c.text), c.question) << c.text;
}

// The silence counts from the newest fragment, not the first: 11.0 + 1.4 = 12.4, so 12.39 is too
// early and 12.4 itself is enough. Popping also empties the assembler, which is why a second pop
// with no silence required still gives nothing.
TEST(QuestionAssembler, JoinsFragmentsAfterTheSilence) {
  QuestionAssembler assembler;
  assembler.add_interviewer("  Tell me about ", "A", 10.0);
  assembler.add_interviewer("your role there.", "A", 11.0);
  EXPECT_FALSE(assembler.pop_ready(1.4, 12.39));
  auto ready = assembler.pop_ready(1.4, 12.4);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->question, "Tell me about your role there.");
  EXPECT_EQ(ready->session_id, "A");
  EXPECT_FALSE(assembler.active());
  EXPECT_FALSE(assembler.pop_ready(0.0, 100.0));
}

// Fragments as the transcriber posts them: when each arrives and how long
// the audio had been silent after its speech by then. Polled every 10 ms
// from the first arrival, as the loop does (more often): the questions and
// the moments they complete.
TEST(QuestionAssembler, CompletesOnTheAudiosSilenceAfterTheLastSpeech) {
  struct Fragment {
    double arrival;
    // Seconds of audio silence that had already passed when the fragment arrived. The speech
    // therefore ended at arrival - silence, and the question is due 1.4 s after that: 10.0 - 1.0 +
    // 1.4 = 10.4.
    double silence;
    std::string text;
  };
  struct Question {
    // The tick on which pop_ready first hands the question over. It cannot be earlier than the
    // fragment's arrival, even if the silence ran out before then.
    double at;
    std::string text;
  };
  struct Row {
    const char* name;
    std::vector<Fragment> fragments;
    std::vector<Question> expected;
  };
  // The joining row works because the first part is due at 10.0 - 0.8 + 1.4 = 10.6 and the second
  // arrives at 10.5; the due time then moves to 10.5 - 0.3 + 1.4 = 11.6. In the next row the first
  // part is due at 10.4, before the 10.9 arrival, so it leaves alone. In the last row the due time
  // moves back to 10.2 - 1.6 + 1.4 = 10.0, already past, yet the words are added before the pop at
  // 10.2.
  const Row rows[] = {
      {"without timing, from the arrival as before", {{10.0, 0.0, "What is RAG?"}}, {{11.4, "What is RAG?"}}},
      {"transcribed a second after the speech ended", {{10.0, 1.0, "What is RAG?"}}, {{10.4, "What is RAG?"}}},
      {"arrives once the silence is already over", {{10.0, 2.5, "What is RAG?"}}, {{10.0, "What is RAG?"}}},
      {"speech resumed within the silence joins",
       {{10.0, 0.8, "How would you"}, {10.5, 0.3, "scale it?"}},
       {{11.6, "How would you scale it?"}}},
      {"speech after the silence is the next question",
       {{10.0, 1.0, "What is RAG?"}, {10.9, 0.3, "Why vLLM?"}},
       {{10.4, "What is RAG?"}, {12.0, "Why vLLM?"}}},
      {"a fragment whose silence already ended the question still joins what is collected",
       {{10.0, 0.3, "Tell me"}, {10.2, 1.6, "about LoRA."}},
       {{10.2, "Tell me about LoRA."}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QuestionAssembler assembler;
    std::vector<Question> got;
    std::size_t next = 0;
    // Whole ticks are divided by 100 instead of adding 0.01 repeatedly, so rounding errors don't
    // build up over the 701 polls from 9.00 to 16.00.
    for (int tick = 900; tick <= 1600; ++tick) {
      const double now = tick / 100.0;
      // Fragments due on this tick go in before the poll. The other order would delay a question
      // whose silence is already over by one tick. The 1e-9 keeps a rounding error from pushing an
      // arrival to the next tick.
      for (; next < row.fragments.size() && row.fragments[next].arrival <= now + 1e-9; ++next)
        assembler.add_interviewer(row.fragments[next].text, "A", now, row.fragments[next].silence);
      // The same slack is given to the poll, since a difference such as now - speech end can come
      // out a hair under 1.4 and cost a whole tick.
      if (auto ready = assembler.pop_ready(1.4, now + 1e-9)) got.push_back({now, ready->question});
    }
    // Fatal on purpose: the loop below indexes both vectors by the same i and would read past the
    // shorter one.
    ASSERT_EQ(got.size(), row.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Half a tick of tolerance, so completing even one 10 ms poll early or late fails the row.
      EXPECT_NEAR(got[i].at, row.expected[i].at, 0.005) << i;
      EXPECT_EQ(got[i].text, row.expected[i].text) << i;
    }
  }
}

// Speech announced by the transcriber holds the question open until that
// segment's words (or word that it held none) came; the silence then counts
// from the end of the last speech. A question that pauses, hesitates or asks
// twice in one breath completes once, whole.
TEST(QuestionAssembler, ResumedSpeechKeepsTheQuestionWhole) {
  struct Step {
    double at;
    // words delivers a segment's transcript, speaking announces that a segment began, and heard
    // reports that a segment ended without giving words.
    enum { words, speaking, heard } kind;
    // The segment's name ties an announcement to its later outcome: words or heard for "s2" ends
    // the wait that speaking "s2" began.
    std::string audio;
    double silence = 0.0;
    std::string text = {};
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<double, std::string>> expected;
  };
  // With a silence of 1.1 s, words at 10.0 after 0.3 s of silence are due at 10.8. The
  // announcement at 10.75 comes just in time, and the words at 12.6 move the due time to 12.6 -
  // 0.3 + 1.1 = 13.4. A wordless segment moves it as well: heard at 11.2 gives 12.0, which leaves
  // room for "s3" at 11.5. The lost segment holds the question for ten seconds from its
  // announcement, 10.5 to 20.5.
  const Row rows[] = {
      {"a pause of 1.0 s inside the question",
       {{10.0, Step::words, "s1", 0.3, "How would you size"},
        {10.75, Step::speaking, "s2"},
        {12.6, Step::words, "s2", 0.3, "the KV cache?"}},
       {{13.4, "How would you size the KV cache?"}}},
      {"an um that gives no words",
       {{10.0, Step::words, "s1", 0.3, "Tell me about"},
        {10.6, Step::speaking, "s2"},
        {11.2, Step::heard, "s2", 0.3},
        {11.5, Step::speaking, "s3"},
        {12.5, Step::words, "s3", 0.3, "a time you failed."}},
       {{13.3, "Tell me about a time you failed."}}},
      {"two questions in one breath",
       {{10.0, Step::words, "s1", 0.3, "What is LoRA?"},
        {10.5, Step::speaking, "s2"},
        {11.8, Step::words, "s2", 0.3, "And when would you skip it?"}},
       {{12.6, "What is LoRA? And when would you skip it?"}}},
      {"speech whose transcript never comes holds the question only so long",
       {{10.0, Step::words, "s1", 0.3, "What is RAG?"}, {10.5, Step::speaking, "lost"}},
       {{20.5, "What is RAG?"}}},
      {"speech after the question completed is the next one",
       {{10.0, Step::words, "s1", 0.3, "What is RAG?"},
        {11.5, Step::speaking, "s2"},
        {12.5, Step::words, "s2", 0.3, "Why vLLM?"}},
       {{10.8, "What is RAG?"}, {13.3, "Why vLLM?"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QuestionAssembler assembler;
    std::vector<std::pair<double, std::string>> got;
    std::size_t next = 0;
    // The range runs to 25.00 because the row with the lost transcript does not complete until
    // 20.5.
    for (int tick = 900; tick <= 2500; ++tick) {
      const double now = tick / 100.0;
      for (; next < row.steps.size() && row.steps[next].at <= now + 1e-9; ++next) {
        const Step& step = row.steps[next];
        // Passing the segment's name along with the words is what releases the hold; the session
        // stays "A" throughout because speech_began and speech_heard take none.
        if (step.kind == Step::words) assembler.add_interviewer(step.text, "A", now, step.silence, step.audio);
        if (step.kind == Step::speaking) assembler.speech_began(step.audio, now);
        if (step.kind == Step::heard) assembler.speech_heard(step.audio, now, step.silence);
      }
      // Polled after the tick's steps, so an announcement that lands on the same tick as a due
      // time still holds the question open.
      if (auto ready = assembler.pop_ready(1.1, now + 1e-9)) got.emplace_back(now, ready->question);
    }
    ASSERT_EQ(got.size(), row.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, row.expected[i].first, 0.005) << i;
      EXPECT_EQ(got[i].second, row.expected[i].second) << i;
    }
  }
}

TEST(CandidateContextFile, UTF8TextUpToTwelveThousandCharacters) {
  TempDir dir;
  std::string twelve_thousand;
  // Alternating one-byte and two-byte characters make 12000 characters but 18000 bytes, so a limit
  // counted in bytes would refuse the file that must just fit.
  for (int i = 0; i < 12000; ++i) twelve_thousand += i % 2 ? "é" : "a";
  // Opening a FIFO for reading blocks until something opens it for writing. Nothing does here, so
  // a reader that opened it the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  const struct {
    const char* name;
    // nullopt means the test writes nothing: the file is either missing on purpose or is the FIFO,
    // where a write would block for want of a reader.
    std::optional<std::string> content;
    // A leading space marks the row as a failure. This cannot clash with a success, because the
    // text comes back with its surrounding whitespace trimmed, as plain.txt shows.
    std::string expected;  // the text, or the end of the failure
  } cases[] = {
      {"plain.txt", "  Name: Ada\nSkills: C++  \n", "Name: Ada\nSkills: C++"},
      {"full.txt", twelve_thousand, twelve_thousand},
      {"long.txt", twelve_thousand + "b", " holds more than 12000 characters"},
      {"huge.txt", std::string(60000, 'x'), " holds more than 12000 characters"},
      {"latin1.txt", std::string("caf\xe9"), " is not UTF-8 text"},
      {"missing.txt", std::nullopt, " could not be read: "},
      {"pipe.txt", std::nullopt, " could not be read: not a regular file"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    if (c.content) testing::write_text(path, *c.content);
    auto text = read_candidate_context(path);
    if (c.expected.starts_with(" ")) {
      ASSERT_FALSE(text) << c.name;
      // The message must begin with the full path, so that whoever reads it knows which file was
      // refused; the reason is then searched for separately, since text from the system may follow
      // it.
      EXPECT_TRUE(text.error().starts_with("Candidate context file " + path.string())) << text.error();
      EXPECT_NE(text.error().find(c.expected), std::string::npos) << text.error();
    } else {
      ASSERT_TRUE(text) << c.name << ": " << text.error();
      EXPECT_EQ(*text, c.expected) << c.name;
    }
  }
}

TEST(AudioSilence, ReadsTheTranscribersTimingAgainstTheWallClock) {
  const time::Instant now =
      time::Instant(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}) + std::chrono::hours(18);
  // A positive argument gives a time in the past and a negative one a time ahead of now, which is
  // how the row with the fast clock is built.
  const auto at = [&](std::chrono::milliseconds before) { return time::format_rfc3339(now - before); };
  struct Row {
    const char* name;
    json::Value metadata;
    double silence;
  };
  // A usable end time wins over silence_after: 1.2 s, not 0.3. Offsets are resolved first, so
  // 19:59:58.5 at +02:00 is 17:59:58.5 UTC, 1.5 s before the 18:00 used as now. An end time in the
  // future or one that does not parse falls back to silence_after, and a silence that is negative,
  // missing or not a number counts as zero. Malformed metadata thus delays a question at most; it
  // does not stop it.
  const Row rows[] = {
      {"no timing", json::Value{{"audio", "interviewer-000001.caf"}}, 0.0},
      {"not an object", json::Value::array(), 0.0},
      {"silence after only", json::Value{{"silence_after", 0.3}}, 0.3},
      {"speech ended 1.2 s ago",
       json::Value{{"speech_ended_at", at(std::chrono::milliseconds(1200))}, {"silence_after", 0.3}}, 1.2},
      {"another offset, the same instant",
       json::Value{{"speech_ended_at", "2026-12-15T19:59:58.500+02:00"}, {"silence_after", 0.3}}, 1.5},
      {"a clock ahead of ours",
       json::Value{{"speech_ended_at", at(std::chrono::milliseconds(-5000))}, {"silence_after", 0.3}}, 0.3},
      {"a time that does not parse", json::Value{{"speech_ended_at", "yesterday"}, {"silence_after", 0.4}}, 0.4},
      {"a negative silence", json::Value{{"silence_after", -2.0}}, 0.0},
      {"a silence that is text", json::Value{{"silence_after", "0.3"}}, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(audio_silence(row.metadata, now), row.silence, 1e-6);
  }
}

// add_fallback throws away what was collected, so "partial words" is gone from the result. After
// it, candidate words are appended until the interviewer speaks; that speech is appended too, but
// ends fallback mode.
TEST(QuestionAssembler, FallbackStartsOverButInterviewerSpeechContinuesIt) {
  QuestionAssembler assembler;
  assembler.add_interviewer("partial words", "A", 1.0);
  assembler.add_fallback("What is RAG?", "A", 2.0);
  assembler.note_candidate("and where is it used", 3.0);
  assembler.add_interviewer("in production", "A", 4.0);
  EXPECT_FALSE(assembler.fallback());
  // Not in fallback mode any more: the candidate's words stay out.
  assembler.note_candidate("ignored", 4.5);
  // The ignored candidate line must not restart the silence either: counted from 4.0 the question
  // is ready at 5.0, while counted from 4.5 it would not be.
  auto ready = assembler.pop_ready(1.0, 5.0);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->question, "What is RAG? and where is it used in production");

  // Candidate words can extend a fallback question but not begin one, so with nothing collected
  // the assembler stays inactive.
  assembler.note_candidate("nothing collected", 6.0);
  EXPECT_FALSE(assembler.active());
  // A blank fallback leaves no trace in the next question. Popping at 7.5 with zero silence also
  // shows that a question can be ready at the moment it was added.
  assembler.add_fallback("  ", "A", 7.0);
  assembler.add_fallback("Why?", "A", 7.5);
  ready = assembler.pop_ready(0.0, 7.5);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->question, "Why?");
}

TEST(MixedInputFallback, GraceSpeakerShapeAndRecentQuestions) {
  // The arguments are the start time and the grace in seconds, so the first candidate question can
  // be taken at 100 + 8 = 108.
  MixedInputFallback fallback(100.0, 8.0);
  // Transcripts alone never open it: only the report that the call's audio
  // is missing does, and the report that it arrives closes it again.
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "Is this on?", 150.0));
  fallback.note_system_audio_missing(true);
  fallback.note_system_audio_missing(false);
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "Is this on?", 150.0));
  fallback.note_system_audio_missing(true);
  // Refusing must not remember the text. If this call did, the same question a hundredth of a
  // second later would be turned down as a repeat.
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "What is RAG?", 107.99));
  EXPECT_TRUE(fallback.accepts(Speaker::candidate, "What is RAG?", 108.0));
  // accepts changes state: the question taken at 108 is now remembered, and the comparison ignores
  // case and extra spaces.
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "what  is rag?", 120.0));
  EXPECT_FALSE(fallback.accepts(Speaker::interviewer, "Why so?", 120.0));
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "I used it a lot", 120.0));

  // Interviewer speech starts the grace afresh, 200 + 8 = 208, although the missing-audio report
  // still stands.
  fallback.note_interviewer(200.0);
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "Why Kubernetes?", 207.99));
  EXPECT_TRUE(fallback.accepts(Speaker::candidate, "Why Kubernetes?", 208.0));

  // Twelve more questions push "What is RAG?" out of the remembered ones.
  for (int i = 0; i < 11; ++i)
    EXPECT_TRUE(fallback.accepts(Speaker::candidate, "Question " + std::to_string(i) + "?", 300.0));
  // Thirteen questions have now been accepted and twelve are kept, so "What is RAG?" has dropped
  // out and "Why Kubernetes?" is the oldest left. It has to be checked first: accepting "What is
  // RAG?" again would push it out in turn.
  EXPECT_FALSE(fallback.accepts(Speaker::candidate, "Why Kubernetes?", 300.0));
  EXPECT_TRUE(fallback.accepts(Speaker::candidate, "What is RAG?", 300.0));
}

TEST(ScreenshotImage, OnlyPngFilesDirectlyInTheFolder) {
  TempDir dir;
  const fs::path shots = dir / "shots";
  fs::create_directories(shots / "nested");
  // The content is just three letters, so the accepted row shows that the choice rests on the path
  // and the kind of file, not on the image data.
  auto touch = [](const fs::path& path) { testing::write_text(path, "png"); };
  touch(shots / "a.png");
  touch(shots / "nested" / "b.png");
  touch(shots / "c.jpg");
  touch(dir / "secret.png");
  // By name this link sits in the folder and ends in .png, but its target lies outside. Judging
  // the name without resolving it would send the outside file.
  fs::create_symlink(dir / "secret.png", shots / "link.png");
  fs::create_directory(shots / "folder.png");
  ::mkfifo((shots / "pipe.png").c_str(), 0600);

  // Paths are judged by where they lead: "nested/../a.png" ends up directly in the folder and is
  // sent, while "../secret.png" leaves it and is not. A bare "a.png" is not looked up in the
  // folder.
  const struct {
    fs::path named;
    bool sent;
  } cases[] = {
      {shots / "a.png", true},
      {shots / "nested" / ".." / "a.png", true},
      {shots / "nested" / "b.png", false},
      {shots / "c.jpg", false},
      {dir / "secret.png", false},
      {shots / ".." / "secret.png", false},
      {shots / "link.png", false},
      {shots / "folder.png", false},
      {shots / "pipe.png", false},
      {shots / "missing.png", false},
      {"a.png", false},
  };
  for (const auto& c : cases) {
    auto image = screenshot_image(c.named, shots);
    EXPECT_EQ(image.has_value(), c.sent) << c.named;
    if (image) {
      // The returned path is the resolved one, without "..", whichever spelling was asked for. The
      // expected side is made canonical too, because the temporary folder may itself be reached
      // through a link.
      EXPECT_EQ(*image, fs::canonical(shots / "a.png"));
    }
  }
}

TEST(FailureText, StaysWithinAnEventsText) {
  EXPECT_EQ(failure_text("time-out"), "Reasoner failed: time-out");
  const std::string long_failure(30000, 'x');
  // The prefix counts toward the limit, so the whole text, not just the failure inside it, comes
  // to exactly the maximum.
  EXPECT_EQ(text::code_point_count(failure_text(long_failure)), kMaxEventTextChars);
  // Cut between characters, never inside one.
  std::string accents;
  // The prefix is 17 bytes and each of these characters takes two, so they all start at odd
  // offsets. A cut at an even number of bytes would split one and leave broken UTF-8.
  for (int i = 0; i < 25000; ++i) accents += "é";
  const std::string cut = failure_text(accents);
  EXPECT_EQ(text::code_point_count(cut), kMaxEventTextChars);
  // check gives back a value when it objects to an event, so an empty result means the cut text
  // can be posted.
  EXPECT_FALSE(check(event_of(EventType::error, Speaker::system, cut)).has_value());
}

// ---- the loop on the real bridge

class RecordingEngine : public connectors::Connector {
 public:
  // Replies are handed out in order, and once they run out a fixed answer is given, so tests that
  // don't care about the answer need not set one. Read requests after cycle() has waited for the
  // answers to settle, not while one may still be under way.
  Result<std::string> answer(const connectors::ReasonerRequest& request) override {
    requests.push_back(request);
    if (!replies.empty()) {
      auto reply = replies.front();
      replies.erase(replies.begin());
      return reply;
    }
    return std::string("I would start small.");
  }
  std::vector<connectors::ReasonerRequest> requests;
  std::vector<Result<std::string>> replies;
};

// SetUp brings up the bridge and a client for it; each test then calls start() with its own
// options. What a test publishes has no effect until the next cycle(), which is where the reasoner
// reads it and where the test's clock moves.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = testing::Bridge::start();
    auto client = EventClient::create("http://127.0.0.1:" + std::to_string(bridge_->port()));
    ASSERT_TRUE(client);
    // The client is optional because it needs the bridge's port, which is not known until the
    // bridge has started.
    client_.emplace(std::move(*client));
    fs::create_directories(shots_);
  }

  // The start time matters to rules that count from it, such as the fallback's grace. The
  // connector name is fixed here because posted() filters on the runner id "reasoner-openai".
  void start(Options options, double at = 0.0) {
    options.connector = "openai";
    reasoner_ = std::make_unique<Reasoner>(options, engine_, *client_, shots_, at);
    ASSERT_TRUE(reasoner_->start());
  }

  void say(Speaker speaker, const std::string& text, const std::string& session = "A") {
    ASSERT_TRUE(client_->publish(event_of(EventType::transcript, speaker, text, session)));
  }

  void screenshot(const fs::path& path, const std::string& session = "A") {
    json::Value metadata = json::Value::object();
    metadata["path"] = path.string();
    ASSERT_TRUE(client_->publish(event_of(EventType::screenshot, Speaker::system, "screenshot", session, metadata)));
  }

  // One poll, then until the answers it asked for are posted.
  void cycle(double now) {
    ASSERT_TRUE(reasoner_->cycle(now));
    // The limit is real time, unlike now. Waiting here lets a test check posted events and
    // recorded requests right after the call without racing the answer.
    ASSERT_TRUE(reasoner_->wait_settled(std::chrono::seconds(60)));
  }

  void activity(const std::string& state, const std::string& audio = "", const std::string& session = "A") {
    json::Value metadata = json::Value::object();
    metadata["state"] = state;
    // The key is left out, not sent empty, for reports such as "no_audio" that belong to no
    // segment.
    if (!audio.empty()) metadata["audio"] = audio;
    ASSERT_TRUE(
        client_->publish(event_of(EventType::speech_activity, Speaker::interviewer, "activity", session, metadata))
    );
  }

  // The reasoner's events of that type; suggestions only as finished.
  std::vector<Event> posted(EventType type) {
    // Reads from the bridge's first event on each call, so the counts add up over a test: a second
    // question is found as size 2, index 1.
    auto batch = client_->events(0);
    EXPECT_TRUE(batch);
    std::vector<Event> out;
    for (const Event& event : batch->events)
      if (event.input.type == type && event.input.runner_id == "reasoner-openai" &&
          !event.input.metadata.value("partial", false))
        out.push_back(event);
    return out;
  }

  static Options session_a() {
    Options options;
    options.session = "A";
    options.silence = 1.4;
    return options;
  }

  TempDir dir_;
  fs::path shots_ = dir_ / "shots";
  std::unique_ptr<testing::Bridge> bridge_;
  std::optional<EventClient> client_;
  RecordingEngine engine_;
  // Declared last so that it is destroyed first, while the engine, client and bridge it works with
  // still exist.
  std::unique_ptr<Reasoner> reasoner_;
};

// A bridge started again numbers from 1: the reasoner that lived through it
// reads the new bridge from its first event instead of waiting for the
// numbers to pass the old ones.
TEST_F(Loop, ABridgeStartedAgainIsReadFromItsFirstEvent) {
  start(session_a());
  // Lines of session B raise no question for a reasoner on session A, but they do move its
  // position forward, past the number the new bridge's first event will have.
  for (int i = 0; i < 5; ++i) say(Speaker::interviewer, "Another session's words.", "B");
  cycle(1.0);
  ASSERT_GE(reasoner_->sequence(), 6);

  bridge_ = testing::Bridge::start();
  // The new bridge starts before the old one is released, so the port differs and a new client is
  // needed. It is assigned into the existing object because the reasoner keeps using that one.
  auto client = EventClient::create("http://127.0.0.1:" + std::to_string(bridge_->port()));
  ASSERT_TRUE(client);
  *client_ = std::move(*client);
  say(Speaker::interviewer, "What did you build there?");
  cycle(10.0);
  cycle(100.0);
  ASSERT_EQ(engine_.requests.size(), 1u);
  EXPECT_EQ(engine_.requests[0].question, "What did you build there?");
  EXPECT_EQ(posted(EventType::question).size(), 1u);
}

TEST_F(Loop, ScreenshotIsSentWhileFresh) {
  testing::write_text(shots_ / "screen.png", "png");
  testing::write_text(dir_ / "elsewhere.png", "png");
  // Age is the time from the poll that read the screenshot to the poll that asks the engine. At 89
  // s it is still sent, at exactly 90 s no longer; the last row is fresh but lies outside the
  // folder.
  const struct {
    fs::path path;
    double age;
    bool sent;
  } cases[] = {
      {shots_ / "screen.png", 89.0, true},
      {shots_ / "screen.png", 90.0, false},
      {dir_ / "elsewhere.png", 1.0, false},
  };
  start(session_a());
  for (const auto& c : cases) {
    engine_.requests.clear();
    screenshot(c.path);
    cycle(1000.0);
    say(Speaker::interviewer, "What did you see?");
    // The question is read two seconds before the age under test and completes at it: for 89 the
    // polls are at 1087 and 1089, and the engine is asked at the second.
    cycle(1000.0 + c.age - 2.0);
    cycle(1000.0 + c.age);
    ASSERT_EQ(engine_.requests.size(), 1u) << c.path;
    EXPECT_EQ(engine_.requests[0].image_path.has_value(), c.sent) << c.path << " " << c.age;
  }
}

TEST_F(Loop, FallbackTakesCandidateQuestionsAfterTheGraceAndAnnouncesOnce) {
  Options options = session_a();
  options.mixed_input_fallback = true;
  options.silence = 1.0;
  start(options, 0.0);

  say(Speaker::candidate, "What is RAG?");
  cycle(7.99);
  cycle(20.0);
  EXPECT_TRUE(posted(EventType::question).empty());

  // Past the grace, but until the call's own audio is reported missing no
  // candidate line is taken.
  say(Speaker::candidate, "What is a vector index?");
  cycle(21.0);
  cycle(23.0);
  EXPECT_TRUE(posted(EventType::question).empty());
  activity("no_audio");

  // This question was refused earlier and so was not remembered, which is why it can be taken now.
  // It is published after the report so that the same poll reads the report first.
  say(Speaker::candidate, "What is RAG?");
  cycle(28.0);
  // Not a question by itself, but while a fallback question is being collected it is joined on,
  // and the silence starts again at 28.5.
  say(Speaker::candidate, "in one sentence");
  cycle(28.5);
  cycle(29.7);
  auto questions = posted(EventType::question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].input.text, "What is RAG? in one sentence");
  // The words were the candidate's, yet the question is posted as the interviewer's, as in normal
  // operation.
  EXPECT_EQ(questions[0].input.speaker, Speaker::interviewer);

  // The repeat is dropped and leaves nothing in front of the next question, which is posted as
  // "Why vLLM?" alone.
  say(Speaker::candidate, "What is RAG?");
  say(Speaker::candidate, "Why vLLM?");
  cycle(40.0);
  cycle(41.2);
  questions = posted(EventType::question);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].input.text, "Why vLLM?");

  auto statuses = posted(EventType::runner_status);
  // Still two after a second fallback question: one status from before the fallback and a single
  // announcement of it.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].input.text, "System audio is not arriving. Mixed-audio question fallback is active.");
  EXPECT_EQ(statuses[1].input.metadata.value("warning", ""), "system_audio_missing");
  EXPECT_EQ(statuses[1].input.metadata.value("fallback", ""), "question_only");

  // Interviewer speech closes the window for the grace time.
  say(Speaker::interviewer, "Okay sure");
  cycle(50.0);
  cycle(52.0);
  say(Speaker::candidate, "How about caching?");
  // The grace runs from 50 to 58, so the line is refused at 57.99. It has then been read and is
  // not considered again at 60, when the window is open.
  cycle(57.99);
  cycle(60.0);
  EXPECT_EQ(posted(EventType::question).size(), 2u);
}

// The transcriber's timing read against the wall clock the reasoner is
// given: the question is posted 1.4 s after its speech ended in the audio.
TEST_F(Loop, AQuestionCompletesOnTheSilenceAfterItsSpeech) {
  const time::Instant wall = time::Instant(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15});
  start(session_a());
  reasoner_->set_wall_clock([&] { return wall; });
  json::Value metadata{
      {"audio", "interviewer-000003.caf"},
      {"speech_ended_at", time::format_rfc3339(wall - std::chrono::milliseconds(900))},
      {"silence_after", 0.3}};
  ASSERT_TRUE(
      client_->publish(event_of(EventType::transcript, Speaker::interviewer, "What is a KV cache?", "A", metadata))
  );
  // 1.4 s of silence, and the time resumed speech takes to be heard of.
  cycle(50.0);
  // 0.9 s of silence had passed when the transcript was read at 50.0, which leaves 1.4 - 0.9 = 0.5
  // s. The two polls sit 10 ms either side of 50.5 plus the notice time; using silence_after's 0.3
  // instead would put the moment at 51.1.
  cycle(50.49 + kSpeechNoticeSeconds);
  EXPECT_TRUE(posted(EventType::question).empty());
  cycle(50.51 + kSpeechNoticeSeconds);
  const auto questions = posted(EventType::question);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].input.text, "What is a KV cache?");
  EXPECT_EQ(posted(EventType::suggestion).size(), 1u);
}

// Resumed speech is heard of a little after it began: a pause just under
// the silence, announced that little late, still keeps the question whole;
// a longer one completes the first part on its own.
TEST_F(Loop, ResumedSpeechAnnouncedLateKeepsTheQuestionWhole) {
  const time::Instant wall = time::Instant(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15});
  const struct {
    double announced_after;  // seconds after the first part's speech ended
    std::size_t questions;
  } rows[] = {{0.75, 1}, {1.15, 1}, {1.24, 1}, {1.45, 2}};
  Options options = session_a();
  options.silence = kDefaultSilence;
  start(options);
  reasoner_->set_wall_clock([&] { return wall; });
  double at = 100.0;
  std::size_t questions = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.announced_after);
    // The names carry the row's start time, so an announcement or transcript cannot be matched
    // with a segment of another row.
    const std::string first = "interviewer-" + std::to_string(static_cast<int>(at)) + "-1.caf";
    const std::string second = "interviewer-" + std::to_string(static_cast<int>(at)) + "-2.caf";
    json::Value metadata{{"audio", first}, {"speech_ended_at", time::format_rfc3339(wall)}};
    ASSERT_TRUE(client_->publish(event_of(EventType::transcript, Speaker::interviewer, "What is LoRA?", "A", metadata))
    );
    // The loop's polls while a question waits, until the speech is announced.
    for (double now = at; now < at + row.announced_after; now += kBusyPollSeconds) cycle(now);
    // Published after the busy polls, which gave the first part its chance to complete alone.
    // Without those polls the 1.45 row would read the announcement before any poll had found the
    // silence over.
    activity("speaking", second);
    cycle(at + row.announced_after);
    json::Value later{{"audio", second}};
    ASSERT_TRUE(client_->publish(
        event_of(EventType::transcript, Speaker::interviewer, "And when would you skip it?", "A", later)
    ));
    cycle(at + row.announced_after + 0.5);
    cycle(at + 10.0);
    // Added up over the rows because posted() returns the questions of earlier rows too.
    questions += row.questions;
    EXPECT_EQ(posted(EventType::question).size(), questions);
    at += 20.0;
  }
}

TEST_F(Loop, RecentContextKeepsTheLastTwelveLinesOfTheSession) {
  start(session_a());
  for (int i = 0; i < 14; ++i) say(i % 2 ? Speaker::candidate : Speaker::unknown, "line " + std::to_string(i));
  say(Speaker::interviewer, "line 99", "B");
  say(Speaker::interviewer, "Why?");
  cycle(1.0);
  cycle(3.0);
  ASSERT_EQ(engine_.requests.size(), 1u);
  std::string expected;
  for (int i = 3; i < 14; ++i)
    expected += std::string(i % 2 ? "candidate" : "unknown") + ": line " + std::to_string(i) + "\n";
  expected += "interviewer: Why?";
  EXPECT_EQ(engine_.requests[0].recent_context, expected);
}

// An empty answer or failure the bridge would refuse becomes a failure; an
// answer longer than an event holds is the engine's fault, cut and said so.
TEST_F(Loop, AnswersTheBridgeWouldRefuseBecomeFailuresOrAreCut) {
  start(session_a());
  // One reply for each question in turn: the first and third end as errors, the second and fourth
  // as suggestions, which is the order the checks below rely on.
  engine_.replies = {std::string(""), std::string(25000, 'a'), fail(std::string(30000, 'f')), std::string("Fine.")};
  double now = 0.0;
  for (int i = 0; i < 4; ++i) {
    say(Speaker::interviewer, "Question " + std::to_string(i) + "?");
    cycle(now += 1.0);
    cycle(now += 2.0);
  }
  const auto errors = posted(EventType::error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].input.text.starts_with("Reasoner failed: ")) << errors[0].input.text;
  // An empty answer carries no reason of its own, so the failure must supply some text after the
  // prefix.
  EXPECT_GT(errors[0].input.text.size(), std::string("Reasoner failed: ").size());
  EXPECT_EQ(errors[1].input.text, failure_text(std::string(30000, 'f')));
  const auto suggestions = posted(EventType::suggestion);
  ASSERT_EQ(suggestions.size(), 2u);
  // The ellipsis takes one character of the limit, so one fewer of the answer is kept and the
  // total is exactly the maximum.
  EXPECT_EQ(suggestions[0].input.text, std::string(kMaxEventTextChars - 1, 'a') + "…");
  EXPECT_EQ(
      suggestions[0].input.metadata.value("cut", ""), "the answer engine's answer is longer than 20,000 characters"
  );
  EXPECT_EQ(suggestions[1].input.text, "Fine.");
}

// An answer may start after a pause on a question-shaped fragment; it is
// shown only once the question completed as asked, and asked again whole
// when the interviewer went on.
TEST_F(Loop, AnEarlyAnswerShowsOnlyForTheQuestionItAsked) {
  start(session_a());
  say(Speaker::interviewer, "What is RAG?");
  cycle(10.0);
  // A pause of 0.6 s is enough to ask early but not to complete the question. cycle() has waited
  // for the answer, so the missing suggestion means it is being held back, not that it is late.
  cycle(10.6);
  ASSERT_EQ(engine_.requests.size(), 1u);
  EXPECT_EQ(engine_.requests[0].question, "What is RAG?");
  EXPECT_TRUE(posted(EventType::question).empty());
  EXPECT_TRUE(posted(EventType::suggestion).empty());
  cycle(11.6);
  ASSERT_EQ(posted(EventType::question).size(), 1u);
  ASSERT_EQ(posted(EventType::suggestion).size(), 1u);
  // Still one request: the completed question matches what was asked early, so the held answer is
  // used and the engine is not asked twice.
  EXPECT_EQ(engine_.requests.size(), 1u);

  // The interviewer goes on after the pause: the early answer is dropped.
  say(Speaker::interviewer, "What is LoRA?");
  cycle(20.0);
  cycle(20.6);
  ASSERT_EQ(engine_.requests.size(), 2u);
  // Read at 20.8, before the 1.4 s of silence is over, so the question stays open until the words
  // for this segment arrive.
  activity("speaking", "interviewer-000009.caf");
  cycle(20.8);
  json::Value metadata{{"audio", "interviewer-000009.caf"}};
  ASSERT_TRUE(client_->publish(
      event_of(EventType::transcript, Speaker::interviewer, "And when would you skip it?", "A", metadata)
  ));
  cycle(21.5);
  cycle(23.2);
  // The first request was for the first question, the second for the fragment "What is LoRA?", and
  // the third for the joined text. The second one's answer is not posted, which leaves two
  // suggestions.
  ASSERT_EQ(engine_.requests.size(), 3u);
  EXPECT_EQ(engine_.requests[2].question, "What is LoRA? And when would you skip it?");
  const auto questions = posted(EventType::question);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].input.text, "What is LoRA? And when would you skip it?");
  const auto suggestions = posted(EventType::suggestion);
  ASSERT_EQ(suggestions.size(), 2u);
  // The link to the question event shows that the suggestion belongs to the joined question and
  // not to the fragment.
  EXPECT_EQ(suggestions[1].input.metadata.value("question_event_id", ""), questions[1].id);
}

// The loop polls soon from the moment the interviewer is heard until the
// answer is written, and slowly again once nothing waits: a transcript
// found a slow poll late is that much later on the page.
TEST_F(Loop, PollsSoonOnlyWhileAQuestionIsUnderWay) {
  start(session_a());
  cycle(1.0);
  EXPECT_FALSE(reasoner_->busy(1.0)) << "nothing heard yet";
  activity("speaking", "interviewer-000001.caf");
  cycle(2.0);
  EXPECT_TRUE(reasoner_->busy(2.0)) << "speech announced, no words yet";
  json::Value metadata{{"audio", "interviewer-000001.caf"}};
  ASSERT_TRUE(
      client_->publish(event_of(EventType::transcript, Speaker::interviewer, "What is a KV cache?", "A", metadata))
  );
  cycle(3.0);
  EXPECT_TRUE(reasoner_->busy(3.0)) << "a question waits for its silence";
  cycle(3.6);
  EXPECT_TRUE(reasoner_->busy(3.6)) << "an early answer waits for its question";
  cycle(5.0);
  ASSERT_EQ(posted(EventType::suggestion).size(), 1u);
  EXPECT_FALSE(reasoner_->busy(5.0)) << "answered, nothing waits";
  // Speech announced but never transcribed stops holding the loop busy when
  // the question stops waiting for it.
  activity("speaking", "interviewer-000002.caf");
  cycle(6.0);
  EXPECT_TRUE(reasoner_->busy(6.0));
  // Asked without another cycle, so the change comes from the time passed in alone; the wait is
  // already over at exactly kSpeechPendingSeconds.
  EXPECT_FALSE(reasoner_->busy(6.0 + kSpeechPendingSeconds));
}

}  // namespace
}  // namespace tovrin::sidecar::reasoner
