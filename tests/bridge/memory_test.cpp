// The real tovrin-bridge flooded with the largest events it takes and polled
// for everything it keeps: what it keeps, what it answers and its resident
// memory stay bounded whatever was posted.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/bridge_fixture.h"
#include "harness/poll.h"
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

// A GET read through to the end of its answer, however long a loaded
// machine takes to deliver 8 MiB; the status and body, or status 0.
HttpAnswer get_whole(int port, const std::string& target) {
  HttpAnswer answer;
  const int fd = connect_loopback(port);
  if (fd < 0) return answer;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string raw;
  if (send_all(fd, request)) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    char buffer[1 << 16];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.body = raw.substr(head_end + 4);
  return answer;
}

TEST(BridgeMemoryTest, AFloodOfTheLargestEventsAndFullPollsKeepItsMemoryBounded) {
  auto bridge = Bridge::start(small_quarantine());
  const int port = bridge->port();
  const pid_t pid = bridge->child().pid();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(http(port, "GET", "/api/v1/events?after=0&limit=1000").status, 200);
  const long long idle = resident_bytes(pid);
  ASSERT_GT(idle, 0);

  // 168 stored events of almost 1 MiB (two and a half times what the store
  // keeps) and 4 refused ones whose metadata alone is as large. (Under the
  // address sanitizer the bridge reads only a few MiB a second.)
  constexpr int kPosters = 2;
  constexpr int kEach = 86;
  constexpr int kStored = 168;
  std::atomic<int> stored{0}, refused{0}, unexpected{0};
  ResidentPeak flood_peak(pid);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const bool oversized = i == kEach / 2 || i == kEach - 1;
        const HttpAnswer answer = post_json(port, "/api/v1/events", flood_event(p * kEach + i, oversized));
        if (!oversized && answer.status == 200) {
          ++stored;
        } else if (oversized && answer.status == 422 && answer.body == R"({"detail":[{"loc":["body","metadata"],"msg":"metadata must be at most 65536 bytes"}]})") {
          ++refused;
        } else {
          ++unexpected;
        }
      }
    });
  for (auto& poster : posters) poster.join();
  const long long after_flood = flood_peak.stop();
  ASSERT_EQ(unexpected.load(), 0);
  ASSERT_EQ(stored.load(), kStored);
  ASSERT_EQ(refused.load(), 4);
  EXPECT_EQ(bridge->latest_sequence(), kStored) << "a refused event takes no number";

  // Everything kept, walked as the page walks it: each answer at most 8 MiB
  // and so far fewer than the limit asked; the sequences contiguous up to the
  // newest; the oldest dropped, and only as many as the bytes needed.
  const std::string frame = R"({"api_version":"1","events":[],"latest_sequence":)" + std::to_string(kStored) + "}";
  long long after = 0;
  long long first = 0;
  long long kept_bytes = 0;
  int answers = 0;
  for (;;) {
    const HttpAnswer answer = get_whole(port, "/api/v1/events?limit=1000&after=" + std::to_string(after));
    ASSERT_EQ(answer.status, 200);
    EXPECT_LE(answer.body.size(), sidecar::kMaxBatchBytes);
    const auto batch = nlohmann::json::parse(answer.body);
    EXPECT_EQ(batch.at("latest_sequence"), kStored);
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
  EXPECT_EQ(after, kStored);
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
      for (int i = 0; i < 5; ++i) {
        const HttpAnswer answer = get_whole(port, "/api/v1/events?after=0&limit=1000");
        if (answer.status == 200 && answer.body.size() > sidecar::kMaxBatchBytes - 2 * kMiB &&
            answer.body.size() <= sidecar::kMaxBatchBytes)
          ++full_answers;
      }
    });
  for (auto& poller : pollers) poller.join();
  const long long while_polled = poll_peak.stop();
  EXPECT_EQ(full_answers.load(), 15);

  // What it may hold: the store, two requests in flight, and while polled
  // three answers with a copy each, beside room for the allocator. Keeping
  // what was posted would take over 160 MiB more than idle.
  const long long store = static_cast<long long>(sidecar::kDefaultMaxStoredBytes);
  const long long answer_bytes = 3 * 2 * static_cast<long long>(sidecar::kMaxBatchBytes);
  std::printf(
      "bridge RSS: idle %lld MiB, most while flooded %lld MiB, most while polled %lld MiB\n", idle / kMiB,
      after_flood / kMiB, while_polled / kMiB
  );
  EXPECT_LE(after_flood, idle + store + 64 * kMiB);
  EXPECT_LE(while_polled, idle + store + answer_bytes + 64 * kMiB);
  EXPECT_EQ(http(port, "GET", "/api/v1/health").status, 200);
}

// A kept-alive connection that reads each answer through.
class KeptAlive {
 public:
  explicit KeptAlive(int port) : port_(port), fd_(connect_loopback(port)) {}
  ~KeptAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeptAlive(const KeptAlive&) = delete;
  KeptAlive& operator=(const KeptAlive&) = delete;

  // The status (0 when the connection failed) and the body.
  HttpAnswer ask(const std::string& method, const std::string& target, const std::string& body = "") {
    HttpAnswer answer;
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (!body.empty())
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (fd_ < 0 || !send_all(fd_, request)) return answer;
    std::string raw;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    char buffer[1 << 16];
    while (std::chrono::steady_clock::now() < deadline) {
      if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
        const auto at = raw.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) return answer;
        length = std::stoul(raw.substr(at + 16, 20));
      }
      if (head_end != std::string::npos && raw.size() >= head_end + 4 + length) {
        answer.status = std::stoi(raw.substr(9, 3));
        answer.body = raw.substr(head_end + 4, length);
        return answer;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }

 private:
  int port_;
  int fd_;
};

// Clients that each ask for the largest answer and never read a byte of it
// are refused once their answers take the room the bridge allows, while the
// page, caught up and polling on its own connection, gets every new event.
TEST(BridgeMemoryTest, UnreadFullPollsKeepItsMemoryBoundedWhileThePageGetsEveryEvent) {
  auto bridge = Bridge::start(small_quarantine());
  const int port = bridge->port();
  const pid_t pid = bridge->child().pid();
  // Twelve events of almost 1 MiB: a poll for everything is as large as an
  // answer gets.
  KeptAlive poster(port);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(poster.ask("POST", "/api/v1/events", flood_event(i, false)).status, 200);
  KeptAlive page(port);
  ASSERT_EQ(page.ask("GET", "/api/v1/events?after=0&limit=1000").status, 200);
  const long long stored = resident_bytes(pid);
  ASSERT_GT(stored, 0);
  // Both connections were just used, so neither idles out while the unread
  // clients arrive.
  ASSERT_EQ(poster.ask("GET", "/api/v1/health").status, 200);
  const HttpAnswer health = page.ask("GET", "/api/v1/health");
  ASSERT_EQ(health.status, 200);

  constexpr int kUnread = 300;
  ResidentPeak peak(pid);
  std::vector<int> unread;
  for (int c = 0; c < kUnread; ++c) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    unread.push_back(fd);
    ASSERT_TRUE(send_all(
        fd, "GET /api/v1/events?after=0&limit=1000 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"
    ));
  }
  const auto answered = [&](std::string_view status) {
    int count = 0;
    for (int fd : unread) {
      char head[12];
      count += ::recv(fd, head, sizeof head, MSG_DONTWAIT | MSG_PEEK) == 12 && std::string_view(head + 9, 3) == status;
    }
    return count;
  };

  // The page polls from where it was while new lines arrive.
  long long after = nlohmann::json::parse(health.body).at("latest_sequence").get<long long>();
  ASSERT_EQ(after, 12);
  std::vector<long long> posted, seen;
  for (int i = 0; i < 20; ++i) {
    const HttpAnswer sent = poster.ask(
        "POST", "/api/v1/events", R"({"type":"transcript","text":"line )" + std::to_string(i) + R"(","session_id":"s"})"
    );
    ASSERT_EQ(sent.status, 200) << sent.body;
    posted.push_back(nlohmann::json::parse(sent.body).at("sequence").get<long long>());
    const HttpAnswer polled = page.ask("GET", "/api/v1/events?after=" + std::to_string(after));
    ASSERT_EQ(polled.status, 200) << polled.body;
    const auto batch = nlohmann::json::parse(polled.body);
    for (const auto& event : batch.at("events")) {
      seen.push_back(event.at("sequence").get<long long>());
      after = seen.back();
    }
  }
  EXPECT_EQ(seen, posted);

  // Most of the unread clients were refused rather than kept.
  EXPECT_TRUE(poll_until([&] { return answered("503") >= kUnread / 2; }, 120s, 50ms))
      << answered("503") << " refused, " << answered("200") << " answered";
  EXPECT_EQ(page.ask("GET", "/api/v1/health").status, 200);
  const long long most = peak.stop();
  for (int fd : unread) ::close(fd);
  std::printf(
      "bridge RSS: %lld MiB with the events stored, most with %d unread full polls %lld MiB\n", stored / kMiB, kUnread,
      most / kMiB
  );
  // Kept whole, 300 answers of 8 MiB would take over 2 GiB.
  EXPECT_LE(most, stored + 256 * kMiB);
}

}  // namespace
}  // namespace tovrin::testing
