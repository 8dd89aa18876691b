// The real tovrin-bridge flooded with the largest events it takes and polled
// for everything it keeps: what it keeps, what it answers and its resident
// memory stay bounded whatever was posted.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/bridge_fixture.h"
#include "sidecars/tovrin/state.h"

namespace tovrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr long long kMiB = 1 << 20;

long long resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// The largest resident size seen while it runs.
class ResidentPeak {
 public:
  explicit ResidentPeak(pid_t pid)
      : sampler_([this, pid] {
          while (running_) {
            sample(pid);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~ResidentPeak() { stop(); }

  long long stop() {
    running_ = false;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  void sample(pid_t pid) { peak_ = std::max(peak_.load(), resident_bytes(pid)); }

  std::atomic<bool> running_{true};
  std::atomic<long long> peak_{0};
  std::thread sampler_;
};

// Freed memory goes back to the system at once under the address sanitizer
// too (its quarantine would otherwise keep a quarter of a gigabyte of freed
// request bodies resident); without it the variable means nothing.
Environment small_quarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited && *inherited ? std::string(inherited) + ":" : std::string();
  return {{"ASAN_OPTIONS", options + "quarantine_size_mb=8"}};
}

std::string flood_event(int n, bool oversized_metadata) {
  // Just under the 1 MiB body cap: a long session id (which has no limit of
  // its own) and metadata at its limit or, for a refused one, far past it.
  const std::size_t metadata = oversized_metadata ? 1000000 : 60000;
  const std::size_t session = oversized_metadata ? 1000 : 960000;
  return R"({"type":"transcript","text":"flood )" + std::to_string(n) + R"(","session_id":")" +
         std::string(session, 's') + R"(","metadata":{"pad":")" + std::string(metadata, 'm') + R"("}})";
}

TEST(BridgeMemoryTest, AFloodOfTheLargestEventsAndFullPollsKeepItsMemoryBounded) {
  auto bridge = Bridge::start(small_quarantine());
  const int port = bridge->port();
  const pid_t pid = bridge->child().pid();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(http(port, "GET", "/api/v1/events?after=0&limit=1000").status, 200);
  const long long idle = resident_bytes(pid);
  ASSERT_GT(idle, 0);

  // 400 stored events of almost 1 MiB (six times what the store keeps) and
  // 40 refused ones whose metadata alone is as large.
  constexpr int kPosters = 2;
  constexpr int kEach = 220;
  std::atomic<int> stored{0}, refused{0}, unexpected{0};
  ResidentPeak flood_peak(pid);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const bool oversized = i % 11 == 10;
        const HttpAnswer answer = post_json(port, "/api/v1/events", flood_event(p * kEach + i, oversized));
        if (!oversized && answer.status == 200) {
          ++stored;
        } else if (oversized && answer.status == 422 &&
                   answer.body ==
                       R"({"detail":[{"loc":["body","metadata"],"msg":"metadata must be at most 65536 bytes"}]})") {
          ++refused;
        } else {
          ++unexpected;
        }
      }
    });
  for (auto& poster : posters) poster.join();
  const long long after_flood = flood_peak.stop();
  ASSERT_EQ(unexpected.load(), 0);
  ASSERT_EQ(stored.load(), 400);
  ASSERT_EQ(refused.load(), 40);
  EXPECT_EQ(bridge->latest_sequence(), 400) << "a refused event takes no number";

  // Everything kept, walked as the page walks it: each answer at most 8 MiB
  // and so far fewer than the limit asked; the sequences contiguous up to the
  // newest; the oldest dropped, and only as many as the bytes needed.
  const std::string frame = R"({"api_version":"1","events":[],"latest_sequence":400})";
  long long after = 0;
  long long first = 0;
  long long kept_bytes = 0;
  int answers = 0;
  for (;;) {
    const HttpAnswer answer = http(port, "GET", "/api/v1/events?limit=1000&after=" + std::to_string(after));
    ASSERT_EQ(answer.status, 200);
    EXPECT_LE(answer.body.size(), sidecar::kMaxBatchBytes);
    const auto batch = nlohmann::json::parse(answer.body);
    EXPECT_EQ(batch.at("latest_sequence"), 400);
    const auto& events = batch.at("events");
    if (events.empty()) break;
    ++answers;
    EXPECT_LT(events.size(), 1000u);
    for (const auto& event : events) {
      const long long sequence = event.at("sequence").get<long long>();
      if (first == 0) first = sequence;
      if (after != 0) {
        EXPECT_EQ(sequence, after + 1);
      }
      after = sequence;
    }
    kept_bytes += static_cast<long long>(answer.body.size() - frame.size() - (events.size() - 1));
  }
  EXPECT_EQ(after, 400);
  EXPECT_GT(first, 1);
  EXPECT_GT(answers, 1);
  EXPECT_LE(kept_bytes, static_cast<long long>(sidecar::kDefaultMaxStoredBytes));
  EXPECT_GT(kept_bytes, static_cast<long long>(sidecar::kDefaultMaxStoredBytes) - kMiB - kMiB / 4);

  // Three pollers asking for everything at once, over and over.
  ResidentPeak poll_peak(pid);
  std::atomic<int> full_answers{0};
  std::vector<std::thread> pollers;
  for (int p = 0; p < 3; ++p)
    pollers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const HttpAnswer answer = http(port, "GET", "/api/v1/events?after=0&limit=1000");
        if (answer.status == 200 && answer.body.size() > sidecar::kMaxBatchBytes - 2 * kMiB &&
            answer.body.size() <= sidecar::kMaxBatchBytes)
          ++full_answers;
      }
    });
  for (auto& poller : pollers) poller.join();
  const long long while_polled = poll_peak.stop();
  EXPECT_EQ(full_answers.load(), 30);

  // What it may hold: the store, three answers with a copy each, and room
  // for the allocator and the requests in flight. Keeping what was posted
  // would take over 400 MiB.
  const long long bound = idle + static_cast<long long>(sidecar::kDefaultMaxStoredBytes) +
                          3 * 2 * static_cast<long long>(sidecar::kMaxBatchBytes) + 64 * kMiB;
  EXPECT_LE(after_flood, bound) << "idle " << idle / kMiB << " MiB, flooded " << after_flood / kMiB << " MiB";
  EXPECT_LE(while_polled, bound) << "idle " << idle / kMiB << " MiB, polled " << while_polled / kMiB << " MiB";
  EXPECT_EQ(http(port, "GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace tovrin::testing
