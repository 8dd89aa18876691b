// The sidecars' bridge client against the real tovrin-bridge.

#include <gtest/gtest.h>

#include "harness/bridge_fixture.h"
#include "sidecars/tovrin/event_client.h"

namespace tovrin::sidecar {
namespace {

EventInput transcript(std::string text) {
  EventInput input;
  input.type = EventType::transcript;
  input.session_id = "s-1";
  input.speaker = Speaker::candidate;
  input.text = std::move(text);
  input.runner_id = "local-whisper";
  input.metadata = json::Value{{"audio", "candidate-000001.wav"}};
  input.occurred_at = "2026-05-01T10:00:00.5+00:00";
  return input;
}

TEST(EventClient, PublishesAndPollsWhateverTheBaseEndsWith) {
  auto bridge = testing::Bridge::start();
  const std::string base = "http://127.0.0.1:" + std::to_string(bridge->port());
  std::int64_t sequence = 0;
  for (const std::string& given : {base, base + "/", base + "//"}) {
    SCOPED_TRACE(given);
    auto client = EventClient::create(given);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->base(), base);
    auto stored = client->publish(transcript("hello " + given));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->sequence, ++sequence);
    EXPECT_EQ(stored->input.text, "hello " + given);
    EXPECT_EQ(stored->input.speaker, Speaker::candidate);
    EXPECT_EQ(stored->input.metadata, (json::Value{{"audio", "candidate-000001.wav"}}));

    auto batch = client->events(sequence - 1);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->events.size(), 1u);
    EXPECT_EQ(batch->events[0].id, stored->id);
    EXPECT_EQ(batch->latest_sequence, sequence);
  }
}

TEST(EventClient, RefusesWhatTheBridgeWouldAndReportsFailures) {
  auto bridge = testing::Bridge::start();
  const std::string base = "http://127.0.0.1:" + std::to_string(bridge->port());
  auto client = EventClient::create(base);
  ASSERT_TRUE(client);

  // A record that breaks the protocol is never sent.
  for (const std::string& text : {std::string(), std::string(kMaxEventTextChars + 1, 'a')}) {
    auto refused = client->publish(transcript(text));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Event is invalid: text: ")) << refused.error();
  }
  EXPECT_EQ(bridge->latest_sequence(), 0);

  // An error status names itself.
  auto elsewhere = EventClient::create(base + "/elsewhere");
  ASSERT_TRUE(elsewhere);
  auto missing = elsewhere->publish(transcript("x1"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("HTTP 404 Not Found from " + base + "/elsewhere/api/v1/events"))
      << missing.error();

  bridge.reset();
  auto gone = client->publish(transcript("x2"));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("127.0.0.1"), std::string::npos) << gone.error();
  EXPECT_FALSE(client->events(0));

  for (const char* bad : {"", "not a url", "ftp://127.0.0.1/", "file:///tmp"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(EventClient::create(bad));
  }
}

}  // namespace
}  // namespace tovrin::sidecar
