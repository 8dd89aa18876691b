// The wire model's defaults, checks and byte forms, and the event store's
// numbering, in process.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "sidecars/tovrin/process_guard.h"
#include "sidecars/tovrin/protocol.h"
#include "sidecars/tovrin/state.h"

namespace tovrin::sidecar {
namespace {

using nlohmann::json;

constexpr std::string_view kNow = "2026-03-04T05:06:07.5+00:00";

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(EventInputTest, OnlyTypeAndTextTakeEveryDefault) {
  auto input = event_input_from_json(json::parse(R"({"type":"transcript","text":"hi"})"), kNow);
  ASSERT_TRUE(input) << input.error().message;
  EXPECT_EQ(input->type, EventType::transcript);
  EXPECT_EQ(input->session_id, "default");
  EXPECT_EQ(input->speaker, Speaker::system);
  EXPECT_EQ(input->runner_id, std::nullopt);
  EXPECT_EQ(input->confidence, std::nullopt);
  EXPECT_EQ(input->metadata, json::object());
  EXPECT_EQ(input->occurred_at, kNow);
  EXPECT_FALSE(check(*input));
}

TEST(EventInputTest, ValidityTable) {
  struct Row {
    std::string document;
    std::vector<std::string> location;  // empty: valid
  };
  const std::vector<Row> rows = {
      {R"({"type":"question","text":")" + repeat("a", 20000) + R"("})", {}},
      {R"({"type":"question","text":")" + repeat("é", 20000) + R"("})", {}},  // characters, not bytes
      {R"({"type":"question","text":")" + repeat("a", 20001) + R"("})", {"text"}},
      {R"({"type":"question","text":""})", {"text"}},
      {R"({"type":"question","text":"x","confidence":0})", {}},
      {R"({"type":"question","text":"x","confidence":1})", {}},
      {R"({"type":"question","text":"x","confidence":1.01})", {"confidence"}},
      {R"({"type":"question","text":"x","confidence":-0.0001})", {"confidence"}},
      {R"({"type":"question","text":"x","confidence":"0.5"})", {"confidence"}},
      {R"({"type":"question","text":"x","confidence":null,"runner_id":null})", {}},
      {R"({"type":"question","text":"x","runner_id":7})", {"runner_id"}},
      {R"({"type":"Question","text":"x"})", {"type"}},
      {R"({"text":"x"})", {"type"}},
      {R"({"type":"question"})", {"text"}},
      {R"({"type":"question","text":5})", {"text"}},
      {R"({"type":"question","text":"x","speaker":"bot"})", {"speaker"}},
      {R"({"type":"question","text":"x","speaker":"interviewer"})", {}},
      {R"({"type":"question","text":"x","session_id":null})", {"session_id"}},
      {R"({"type":"question","text":"x","metadata":[]})", {"metadata"}},
      {R"({"type":"question","text":"x","metadata":{"k":[1,{"z":null}]}})", {}},
      // Metadata counts as written: {"p":"…"} is 8 bytes besides the value.
      {R"({"type":"question","text":"x","metadata":{"p":")" + repeat("a", 65528) + R"("}})", {}},
      {R"({"type":"question","text":"x","metadata":{"p":")" + repeat("a", 65529) + R"("}})", {"metadata"}},
      {R"({"type":"question","text":"x","metadata":{ "p" : ")" + repeat("a", 65528) + R"(" }})", {}},
      {R"({"type":"question","text":"x","metadata":{"p":")" + repeat("\\u00e9", 32764) + R"("}})", {}},
      {R"({"type":"question","text":"x","metadata":{"p":")" + repeat("\\u0001", 10922) + R"("}})", {"metadata"}},
      {R"({"type":"question","text":"x","occurred_at":"yesterday"})", {"occurred_at"}},
      {R"({"type":"question","text":"x","occurred_at":"2026-01-02T03:04:05Z"})", {}},
      {R"({"type":"question","text":"x","id":"mine","sequence":-4,"extra":true})", {}},
      {R"([])", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document.substr(0, 120));
    auto input = event_input_from_json(json::parse(row.document), kNow);
    if (row.document == "[]") {
      ASSERT_FALSE(input);
      EXPECT_TRUE(input.error().location.empty());
    } else if (row.location.empty()) {
      EXPECT_TRUE(input) << input.error().message;
    } else {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error().location, row.location) << input.error().message;
    }
  }
}

TEST(EventInputTest, OccurredAtKeepsTheInstantInUtc) {
  auto input = event_input_from_json(
      json::parse(R"({"type":"session","text":"x","occurred_at":"2026-01-02T03:04:05.25+02:00"})"), kNow
  );
  ASSERT_TRUE(input);
  EXPECT_EQ(input->occurred_at, "2026-01-02T01:04:05.250+00:00");

  // Far from 1970, and instants whose UTC form would leave years 0000-9999.
  struct Row {
    std::string text, utc;  // utc empty: refused
  } rows[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00"},
      {"1677-09-21T00:00:00Z", "1677-09-21T00:00:00+00:00"},
      {"2610-07-20T00:00:00Z", "2610-07-20T00:00:00+00:00"},
      {"2826-03-01T09:30:00+05:30", "2826-03-01T04:00:00+00:00"},
      {"0000-01-01T00:00:00+00:01", ""},
      {"9999-12-31T23:59:60Z", ""},
  };
  for (const auto& row : rows) {
    auto far =
        event_input_from_json(json::parse(R"({"type":"session","text":"x","occurred_at":")" + row.text + "\"}"), kNow);
    if (row.utc.empty()) {
      ASSERT_FALSE(far) << row.text;
      EXPECT_EQ(far.error().location, std::vector<std::string>{"occurred_at"}) << row.text;
      EXPECT_NE(far.error().message.find("date out of range"), std::string::npos) << far.error().message;
    } else {
      ASSERT_TRUE(far) << row.text;
      EXPECT_EQ(far->occurred_at, row.utc);
    }
  }
}

TEST(EventTest, WritesFieldsInWireOrderAndReadsBack) {
  Event event;
  event.input.type = EventType::action_result;
  event.input.session_id = "s-1";
  event.input.speaker = Speaker::candidate;
  event.input.text = "line\n\"quoted\" é";
  event.input.runner_id = "control-worker";
  event.input.confidence = 0.5;
  event.input.metadata = json::parse(R"({"ok":true,"request_event_id":"e","a":1})");
  event.input.occurred_at = "2026-01-02T03:04:05+00:00";
  event.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  event.sequence = 42;

  std::string text;
  write_json(text, event);
  EXPECT_EQ(
      text, R"({"type":"action_result","session_id":"s-1","speaker":"candidate","text":"line\n\"quoted\" é",)"
            R"("runner_id":"control-worker","confidence":0.5,"metadata":{"a":1,"ok":true,"request_event_id":"e"},)"
            R"("occurred_at":"2026-01-02T03:04:05+00:00","id":"0f8fad5b-d9cb-469f-a165-70867728950e","sequence":42})"
  );

  EventBatch batch;
  batch.events = {event, event};
  batch.events[1].sequence = 43;
  batch.latest_sequence = 50;
  std::string batch_text;
  write_json(batch_text, batch);
  auto back = event_batch_from_json(json::parse(batch_text), kNow);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->events.size(), 2u);
  EXPECT_EQ(back->api_version, "1");
  EXPECT_EQ(back->latest_sequence, 50);
  std::string again;
  write_json(again, *back);
  EXPECT_EQ(again, batch_text);
}

TEST(EventTest, MissingIdIsGeneratedAndSequenceIsRequired) {
  auto event = event_from_json(json::parse(R"({"type":"error","text":"x","sequence":3})"), kNow);
  ASSERT_TRUE(event);
  EXPECT_TRUE(random::is_uuid(event->id));
  EXPECT_EQ(event->id[14], '4');
  auto unnumbered = event_from_json(json::parse(R"({"type":"error","text":"x"})"), kNow);
  ASSERT_FALSE(unnumbered);
  EXPECT_EQ(unnumbered.error().location, std::vector<std::string>{"sequence"});
  auto batch =
      event_batch_from_json(json::parse(R"({"events":[{"type":"error","text":""}],"latest_sequence":1})"), kNow);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().location, (std::vector<std::string>{"events", "0", "text"}));
}

TEST(SessionInputTest, DefaultsAreAFreshIdAndInterview) {
  auto first = session_input_from_json(json::object());
  auto second = session_input_from_json(json::object());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(random::is_uuid(first->session_id));
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_EQ(first->title, "Interview");
  auto wrong = session_input_from_json(json::parse(R"({"title":3})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().location, std::vector<std::string>{"title"});
}

TEST(OwnerPidTest, ParsesOrRefusesWithTheExactMessage) {
  struct Row {
    const char* value;
    std::optional<pid_t> pid;
    std::string error;
  };
  const std::vector<Row> rows = {
      {nullptr, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"4242", 4242, ""},
      {" +77 ", 77, ""},
      {"abc", std::nullopt, "TOVRIN_OWNER_PID must be an integer"},
      {"12x", std::nullopt, "TOVRIN_OWNER_PID must be an integer"},
      {"1.5", std::nullopt, "TOVRIN_OWNER_PID must be an integer"},
      {"-", std::nullopt, "TOVRIN_OWNER_PID must be an integer"},
      {"1", std::nullopt, "TOVRIN_OWNER_PID must identify a user process"},
      {"0", std::nullopt, "TOVRIN_OWNER_PID must identify a user process"},
      {"-5", std::nullopt, "TOVRIN_OWNER_PID must identify a user process"},
      {"99999999999999999999", std::nullopt, "TOVRIN_OWNER_PID must identify a user process"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    auto parsed = parse_owner_pid(row.value);
    if (row.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, row.pid);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), row.error);
    }
  }
}

TEST(ProcessExistsTest, SelfAndInitExistAReapedChildDoesNot) {
  EXPECT_TRUE(process_exists(::getpid()));
  EXPECT_TRUE(process_exists(1));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_exists(child));
}

EventInput simple_input(std::string text) {
  EventInput input;
  input.type = EventType::transcript;
  input.text = std::move(text);
  input.occurred_at = std::string(kNow);
  return input;
}

TEST(EventStoreTest, DropsTheOldestButNeverReusesANumber) {
  EventStore store;
  EXPECT_EQ(store.latest_sequence(), 0);
  EXPECT_TRUE(store.after(0).events.empty());
  for (int i = 1; i <= 5001; ++i) store.append(simple_input("event " + std::to_string(i)));
  EXPECT_EQ(store.size(), 5000u);

  auto first = store.after(0);
  ASSERT_EQ(first.events.size(), 200u);
  EXPECT_EQ(first.events.front()->sequence, 2);
  EXPECT_EQ(first.events.back()->sequence, 201);
  EXPECT_EQ(first.latest_sequence, 5001);

  struct Row {
    std::int64_t after;
    std::size_t limit;
    std::int64_t first;  // 0: empty
    std::size_t count;
  };
  for (const Row& row : std::vector<Row>{
           {1, 1000, 2, 1000}, {4990, 200, 4991, 11}, {4999, 1, 5000, 1}, {5001, 200, 0, 0}, {900000, 200, 0, 0}}) {
    SCOPED_TRACE(row.after);
    auto batch = store.after(row.after, row.limit);
    ASSERT_EQ(batch.events.size(), row.count);
    for (std::size_t i = 0; i < batch.events.size(); ++i)
      EXPECT_EQ(batch.events[i]->sequence, row.first + static_cast<std::int64_t>(i));
    EXPECT_EQ(batch.latest_sequence, 5001);
  }

  store.clear();
  EXPECT_EQ(store.latest_sequence(), 0);
  EXPECT_EQ(store.append(simple_input("again"))->sequence, 1);
}

TEST(EventStoreTest, StoredJsonIsTheEventsOwnForm) {
  EventStore store;
  auto stored = store.append(simple_input("hello"));
  Event event{simple_input("hello"), stored->id, stored->sequence};
  std::string expected;
  write_json(expected, event);
  EXPECT_EQ(stored->json, expected);
  EXPECT_EQ(stored->sequence, 1);
  EXPECT_TRUE(random::is_uuid(stored->id));
  auto batch = json::parse(write_batch(store.after(0)));
  EXPECT_EQ(batch.at("api_version"), "1");
  EXPECT_EQ(batch.at("latest_sequence"), 1);
  EXPECT_EQ(batch.at("events").at(0).at("text"), "hello");
}

TEST(EventStoreTest, KeepsAtMostItsBytesDroppingTheOldestFirst) {
  // Events of different sizes, so a store that dropped by count, or more
  // than it needs, shows.
  constexpr std::size_t kMaxBytes = 4000;
  EventStore store(5000, kMaxBytes);
  std::deque<std::pair<std::int64_t, std::size_t>> expected;  // sequence, bytes
  std::size_t expected_bytes = 0;
  for (int i = 1; i <= 60; ++i) {
    auto stored = store.append(simple_input(repeat("x", static_cast<std::size_t>(1 + (i * 37) % 400))));
    expected.emplace_back(stored->sequence, stored->json.size());
    expected_bytes += stored->json.size();
    while (expected_bytes > kMaxBytes) {
      expected_bytes -= expected.front().second;
      expected.pop_front();
    }
    ASSERT_EQ(store.bytes(), expected_bytes) << i;
    ASSERT_EQ(store.size(), expected.size()) << i;
  }
  const auto kept = store.after(0, 1000, std::numeric_limits<std::size_t>::max());
  ASSERT_EQ(kept.events.size(), expected.size());
  EXPECT_GT(kept.events.front()->sequence, 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(kept.events[i]->sequence, expected[i].first);
  EXPECT_EQ(kept.latest_sequence, 60);

  // An event larger than the whole store is still kept, alone.
  auto huge = store.append(simple_input(repeat("y", 5000)));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.bytes(), huge->json.size());
  EXPECT_EQ(store.after(0).events.front()->sequence, 61);
}

TEST(EventStoreTest, ABatchStopsTakingEventsAtItsBytes) {
  EventStore store;
  for (int i = 1; i <= 50; ++i) store.append(simple_input(repeat("z", static_cast<std::size_t>(50 + i * 13))));
  const std::size_t whole = write_batch(store.after(0, 1000, std::numeric_limits<std::size_t>::max())).size();
  for (const std::size_t max_bytes : {std::size_t{1}, std::size_t{600}, whole / 3, whole - 1, whole}) {
    SCOPED_TRACE(max_bytes);
    const auto batch = store.after(10, 1000, max_bytes);
    ASSERT_FALSE(batch.events.empty()) << "a batch always moves the poller on";
    EXPECT_EQ(batch.events.front()->sequence, 11);
    const std::string written = write_batch(batch);
    if (batch.events.size() > 1) {
      EXPECT_LE(written.size(), max_bytes);
    }
    // One event more would not have fitted, unless none was left.
    const auto next = batch.events.back()->sequence + 1;
    if (next <= 50) {
      auto longer = batch;
      longer.events.push_back(store.after(next - 1, 1).events.front());
      EXPECT_GT(write_batch(longer).size(), max_bytes);
    }
    EXPECT_EQ(batch.latest_sequence, 50);
  }
  EXPECT_EQ(store.after(10, 5, std::numeric_limits<std::size_t>::max()).events.size(), 5u);
}

TEST(EventStoreTest, ConcurrentAppendsGetDistinctConsecutiveNumbers) {
  EventStore store(100);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(store.append(simple_input("x"))->sequence);
    });
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> all;
  for (const auto& list : seen) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
  auto tail = store.after(0, 1000);
  ASSERT_EQ(tail.events.size(), 100u);
  EXPECT_EQ(tail.events.front()->sequence, kThreads * kEach - 99);
}

}  // namespace
}  // namespace tovrin::sidecar
