// The career-data sync over a real SQLite file and a real Secret Service (a
// private D-Bus session), with headless Chromium as the managed browser and
// the stand-in `tovrin-control` printing scripted payloads, failing or
// sleeping. Every count is checked against the stored rows.

#include "runtime/career_sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "applications/control_fixture.h"
#include "applications/managed_browser.h"
#include "common/json/decode.h"
#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/headless_chromium.h"
#include "harness/headless_platform.h"
#include "harness/start_up.h"
#include "harness/temp_dir.h"
#include "records/decoders.h"
#include "records/writers.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

namespace tovrin::runtime {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using applications::testing::ControlWorld;
using applications::testing::kDeadEndpoint;
using records::ConnectorSyncItem;
using records::ConnectorSyncPayload;

ConnectorSyncItem item(std::string external_id, std::string kind, double confidence) {
  ConnectorSyncItem i;
  i.external_id = std::move(external_id);
  i.kind = std::move(kind);
  i.title = "Platform Engineer";
  i.company = "Acme";
  i.role = "SRE";
  i.status = "applied";
  i.duration_minutes = 45;
  i.reference = "https://mail.example.com/m/1";
  i.notes = "From the inbox";
  i.confidence = confidence;
  return i;
}

ConnectorSyncItem interview(std::string external_id, std::string starts_at) {
  ConnectorSyncItem i = item(std::move(external_id), "interview", 0.9);
  i.starts_at = std::move(starts_at);
  return i;
}

std::string summary_text(const Result<CareerSyncSummary>& result) {
  return result ? json::to_text(*result) : "error " + result.error();
}

class CareerSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chromium_ = std::make_unique<tovrin::testing::HeadlessChromium>(); }
  static void TearDownTestSuite() { chromium_.reset(); }

  void SetUp() override {
    auto opened = repository::open_repository(data_.path(), repository::make_libsecret_store());
    ASSERT_TRUE(opened) << opened.error();
    repository_ = std::move(*opened);
    connector("gmail-1", "google");
  }

  // A saved connector record of `type`.
  void connector(const std::string& id, const std::string& type, bool enabled = true) {
    records::WorkspaceRecordInput input;
    input.id = id;
    input.kind = "connector";
    input.title = "Primary " + type;
    input.status = "connected";
    input.metadata = json::Value::object({{"connectorType", type}});
    input.enabled = enabled;
    ASSERT_TRUE(repository::save_workspace_record(*repository_, input));
  }

  CareerSyncHost host(unsigned timeout = 20) {
    return {
        .repository = *repository_,
        .ensure_browser = [this](std::string_view cdp_url
                          ) { return applications::reach_browser(world_.context.browser, cdp_url); },
        .program_dir = world_.context.program_dir,
        .timeout_seconds = timeout};
  }

  static CareerSyncRequest request(std::string cdp = "") {
    return {
        .connector_id = "gmail-1",
        .connector_type = "google",
        .cdp_url = cdp.empty() ? "http://" + chromium_->endpoint() : cdp,
        .days = 7,
        .ai = "codex"};
  }

  Result<CareerSyncSummary> sync(const CareerSyncRequest& r, unsigned timeout = 20) {
    CareerSyncHost h = host(timeout);
    return sync_connector(h, r);
  }

  Result<CareerSyncSummary> apply(const std::vector<ConnectorSyncItem>& items, std::uint64_t scanned = 9) {
    return apply_synced_items(*repository_, "google", "claude", ConnectorSyncPayload{scanned, items});
  }

  std::vector<records::WorkspaceRecord> applications() {
    auto loaded = repository::load_records_by_kind(*repository_, "application");
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::vector<records::WorkspaceRecord>{};
  }

  std::vector<records::Interview> interviews() {
    auto loaded = repository::load_interviews(*repository_);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::vector<records::Interview>{};
  }

  const records::WorkspaceRecord* application_of(
      const std::vector<records::WorkspaceRecord>& all, const std::string& external_id
  ) {
    for (const auto& record : all)
      if (record.metadata.is_object() && record.metadata.value("externalId", "") == external_id) return &record;
    return nullptr;
  }

  static std::unique_ptr<tovrin::testing::HeadlessChromium> chromium_;
  tovrin::testing::TempDir data_{"tovrin-career-sync"};
  std::unique_ptr<repository::Repository> repository_;
  ControlWorld world_;
};

std::unique_ptr<tovrin::testing::HeadlessChromium> CareerSync::chromium_;

// Each check's message in order; none of them reaches the browser (the dead
// endpoint would answer "not installed") or starts the program, and none
// leaves the one-sync flag set.
TEST_F(CareerSync, ChecksAnswerInOrderAndReleaseTheFlag) {
  connector("gmail-off", "google", false);
  connector("gmail-archived", "google");
  ASSERT_TRUE(repository::mark_record_archived(*repository_, "gmail-archived"));
  connector("linkedin-1", "linkedin");
  records::WorkspaceRecordInput untyped;
  untyped.id = "untyped";
  untyped.kind = "connector";
  untyped.title = "No type";
  untyped.status = "connected";
  untyped.metadata = json::Value::array({"google"});
  untyped.enabled = true;
  ASSERT_TRUE(repository::save_workspace_record(*repository_, untyped));
  auto with = [](std::function<void(CareerSyncRequest&)> change) {
    CareerSyncRequest r = request(kDeadEndpoint);
    change(r);
    return r;
  };
  const struct {
    const char* name;
    CareerSyncRequest request;
    std::string expected;
  } cases[] = {
      {"type in capitals", with([](auto& r) { r.connector_type = "Google"; }),
       "Only Google and LinkedIn support career-data sync"},
      {"days 0", with([](auto& r) { r.days = 0; }), "Sync lookback must be between 1 and 30 days"},
      {"days 31", with([](auto& r) { r.days = 31; }), "Sync lookback must be between 1 and 30 days"},
      {"engine in capitals", with([](auto& r) { r.ai = "Claude"; }), "Sync AI must be Codex or Claude"},
      {"endpoint off loopback", with([](auto& r) { r.cdp_url = "http://10.1.2.3:9222"; }),
       "browser connector is restricted to a loopback endpoint"},
      {"missing connector", with([](auto& r) { r.connector_id = "nobody"; }),
       "Connector is missing, disabled, or disconnected"},
      {"disabled connector", with([](auto& r) { r.connector_id = "gmail-off"; }),
       "Connector is missing, disabled, or disconnected"},
      {"archived connector", with([](auto& r) { r.connector_id = "gmail-archived"; }),
       "Connector is missing, disabled, or disconnected"},
      {"saved as LinkedIn", with([](auto& r) { r.connector_id = "linkedin-1"; }),
       "Connector type does not match the saved connector"},
      {"metadata without a type", with([](auto& r) { r.connector_id = "untyped"; }),
       "Connector type does not match the saved connector"},
      {"days 30 and a good connector reach the browser", with([](auto& r) { r.days = 30; }),
       "No browser answers at 127.0.0.1:1; Start that browser with its remote debugging port, or clear the browser "
       "address to use Tovrin's managed browser"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_text(sync(c.request)), "error " + c.expected) << c.name;
  EXPECT_TRUE(world_.runs().empty());
}

TEST_F(CareerSync, OneSyncAtATime) {
  world_.script("wait-file release\nprint {\"scanned\":0,\"items\":[]}");
  auto first = std::async(std::launch::async, [&] { return sync(request()); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (world_.runs().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(world_.runs().size(), 1u);
  // The refused call leaves the first call's flag alone.
  EXPECT_EQ(summary_text(sync(request())), "error A career sync is already running on this device");
  EXPECT_EQ(summary_text(sync(request())), "error A career sync is already running on this device");
  world_.file("release", "");
  EXPECT_EQ(
      summary_text(first.get()),
      R"({"scanned":0,"applicationsImported":0,"interviewsImported":0,"updated":0,"unchanged":0,)"
      R"("heldForReview":0,"detail":"Scanned 0; imported 0 applications and 0 interviews; updated 0; )"
      R"(unchanged 0; held 0 for review"})"
  );
  EXPECT_EQ(summary_text(sync(request())).substr(0, 12), R"({"scanned":0)");
}

// The run of the control program: its command line, its environment, its
// input, and each way it can fail; after every failure the flag is free.
TEST_F(CareerSync, TheControlRunAndItsFailures) {
  world_.script(R"(print {"source":"gmail","lookback_days":7,"scanned":4,"items":[]})");
  CareerSyncRequest r = request("http://" + chromium_->endpoint() + "/json/version");
  r.connector_type = "google";
  r.days = 14;
  r.ai = "claude";
  // The time-out case below wants its run recorded before the limit stops
  // it: its limit is set from how long this whole run takes.
  const unsigned limit =
      tovrin::testing::limit_above_start_up([&] { EXPECT_EQ(summary_text(sync(r)).substr(0, 12), R"({"scanned":4)"); });
  const auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The control program is given the browser's checked endpoint.
  EXPECT_EQ(
      runs[0]["argv"],
      (std::vector<std::string>{
          "--sync-source", "google", "--days", "14", "--ai", "claude", "--cdp", "http://" + chromium_->endpoint()})
  );
  EXPECT_EQ(runs[0]["ownerPid"], std::to_string(::getpid()));
  EXPECT_EQ(runs[0]["stdinNull"], true);

  std::string multibyte;
  for (int i = 0; i < 700; ++i) multibyte += "\xd0\xaf";  // 700 characters, 1,400 bytes
  std::string first_600;
  for (int i = 0; i < 600; ++i) first_600 += "\xd0\xaf";
  world_.file("stderr", "  " + multibyte + "\n");
  const struct {
    const char* name;
    std::string script;
    std::string expected;
    unsigned timeout = 20;
  } cases[] = {
      {"multi-byte stack trace", "stderr-file stderr\nexit 1", "Career sync failed: " + first_600},
      {"ended by a signal", "raise 9", "Career sync failed: worker was terminated before returning diagnostic output"},
      {"status 3 in silence", "exit 3", "Career sync failed: worker exited with status 3 and no diagnostic output"},
      {"time-out", "sleep 600000", "career sync exceeded " + std::to_string(limit) + " seconds and was stopped safely",
       limit},
      {"output over 2 MiB", "print-size 2097153", "career sync output exceeded the 2 MiB safety limit"},
      {"not a payload", R"(print {"scanned":-1,"items":[]})",
       "Career sync returned invalid data: invalid value: integer `-1`, expected usize at line 1 column 13"},
      {"junk", "print Done.", "Career sync returned invalid data: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    world_.script(c.script);
    EXPECT_EQ(summary_text(sync(request(), c.timeout)), "error " + c.expected) << c.name;
  }
  fs::remove(world_.bin() / "tovrin-control");
  EXPECT_EQ(
      summary_text(sync(request())),
      "error Career sync worker is missing: " + (world_.bin() / "tovrin-control").string()
  );
  EXPECT_EQ(world_.runs().size(), 1 + std::size(cases));
}

TEST_F(CareerSync, ItemsBecomeRecordsAndInterviews) {
  ConnectorSyncItem held = item("held-1", "application", 0.6);
  held.company = "  ";
  ConnectorSyncItem blank = item("  ", "application", 0.9);
  ConnectorSyncItem bad_start = interview("bad-start", "next tuesday");
  ConnectorSyncItem unsure_interview = interview("unsure-interview", "2099-01-01T10:00:00Z");
  unsure_interview.confidence = 0.64;
  ConnectorSyncItem no_start = item("no-start", "interview", 0.9);
  ConnectorSyncItem past = interview("past", "2020-03-01T10:00:00+05:30");
  past.duration_minutes = 0;
  past.title = "  ";
  past.notes = "  Round two  ";
  ConnectorSyncItem future = interview("future", "2099-03-01T10:00:00Z");
  future.duration_minutes = 2000;
  auto with_status = [](std::string id, std::string status) {
    ConnectorSyncItem i = item(std::move(id), "application", 0.65);
    i.status = std::move(status);
    return i;
  };
  ConnectorSyncItem untitled = with_status("untitled", "offer");
  untitled.company = " ";
  untitled.role = "";
  untitled.title = " Staff Engineer ";
  const std::vector<ConnectorSyncItem> items = {
      held,
      blank,
      bad_start,
      unsure_interview,
      no_start,
      past,
      future,
      with_status("s-offer", "offer"),
      with_status("s-ready", " Ready "),
      with_status("s-researching", "researching"),
      with_status("s-rejected", "REJECTED"),
      with_status("s-interviewing", "Interviewing"),
      with_status("s-withdrawn", "withdrawn"),
      with_status("s-unknown", "ghosted"),
      with_status("s-empty", ""),
      untitled,
  };
  auto first = apply(items);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(
      json::to_text(*first),
      R"({"scanned":9,"applicationsImported":10,"interviewsImported":2,"updated":0,"unchanged":0,)"
      R"("heldForReview":4,"detail":"Scanned 9; imported 10 applications and 2 interviews; updated 0; )"
      R"(unchanged 0; held 4 for review"})"
  );

  const auto stored = applications();
  ASSERT_EQ(stored.size(), 12u);  // 10 confident, 2 pending
  const auto* pending = application_of(stored, "held-1");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->title, "Needs review \u00b7 google");
  EXPECT_EQ(pending->subtitle, "SRE");
  EXPECT_EQ(pending->status, "researching");
  EXPECT_EQ(pending->tags, (std::vector<std::string>{"sync-review", "google"}));
  EXPECT_EQ(
      json::to_json(pending->metadata),
      R"({"aiEngine":"claude","confidence":0.6,"externalId":"held-1","rawStatus":"applied",)"
      R"("reviewState":"pending","syncSource":"google","syncedAt":")" +
          pending->metadata["syncedAt"].get<std::string>() + R"("})"
  );
  const auto* unsure = application_of(stored, "unsure-interview");
  ASSERT_NE(unsure, nullptr);
  EXPECT_EQ(unsure->status, "researching");
  const auto* confident = application_of(stored, "no-start");
  ASSERT_NE(confident, nullptr);
  EXPECT_EQ(confident->title, "Acme");
  EXPECT_EQ(confident->subtitle, "SRE");
  EXPECT_EQ(confident->status, "submitted");
  EXPECT_EQ(confident->tags, (std::vector<std::string>{"synced", "google"}));
  EXPECT_EQ(confident->metadata["reviewState"], "confirmed");
  const auto* staff = application_of(stored, "untitled");
  ASSERT_NE(staff, nullptr);
  EXPECT_EQ(staff->title, "Staff Engineer");
  EXPECT_EQ(staff->subtitle, "Staff Engineer");
  const std::pair<const char*, const char*> statuses[] = {
      {"s-offer", "offer"},
      {"s-ready", "saved"},
      {"s-researching", "saved"},
      {"s-rejected", "rejected"},
      {"s-interviewing", "interviewing"},
      {"s-withdrawn", "withdrawn"},
      {"s-unknown", "submitted"},
      {"s-empty", "submitted"},
  };
  for (const auto& [id, status] : statuses) {
    const auto* record = application_of(stored, id);
    ASSERT_NE(record, nullptr) << id;
    EXPECT_EQ(record->status, status) << id;
  }

  const auto meetings = interviews();
  ASSERT_EQ(meetings.size(), 2u);
  for (const auto& meeting : meetings) {
    if (meeting.starts_at.starts_with("2020")) {
      EXPECT_EQ(meeting.title, "Interview \u00b7 Acme");
      EXPECT_EQ(meeting.status, "completed");
      EXPECT_EQ(meeting.duration_minutes, 5);
      EXPECT_EQ(meeting.notes, "[tovrin-sync:google:past]\nRound two");
      EXPECT_EQ(meeting.stage, "technical");
      EXPECT_EQ(meeting.timezone, "Asia/Kolkata");
      EXPECT_EQ(meeting.meeting_url, "https://mail.example.com/m/1");
      EXPECT_TRUE(meeting.assistance_permitted);
      EXPECT_FALSE(meeting.favorite);
    } else {
      EXPECT_EQ(meeting.status, "scheduled");
      EXPECT_EQ(meeting.duration_minutes, 1440);
    }
  }

  // The same payload again: every confident item is unchanged, and only the
  // held items are written again.
  auto second = apply(items);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->unchanged, 12u);
  EXPECT_EQ(second->held_for_review, 4u);
  EXPECT_EQ(second->applications_imported + second->interviews_imported + second->updated, 0u);
  EXPECT_EQ(applications().size(), 12u);
  EXPECT_EQ(interviews(), meetings);
}

TEST_F(CareerSync, LaterItemsAndLaterSyncsFindWhatWasWritten) {
  ConnectorSyncItem applied = item("job-7", "application", 0.9);
  ConnectorSyncItem rejected = applied;
  rejected.status = "rejected";
  auto result = apply({applied, rejected});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->applications_imported, 1u);
  EXPECT_EQ(result->updated, 1u);
  auto stored = applications();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "rejected");

  // The user marks it and adds a tag; a confident rewrite keeps both.
  records::WorkspaceRecordInput marked;
  marked.id = stored[0].id;
  marked.kind = "application";
  marked.title = stored[0].title;
  marked.subtitle = stored[0].subtitle;
  marked.status = stored[0].status;
  marked.reference = stored[0].reference;
  marked.tags = {"synced", "google", "dream-job"};
  marked.notes = stored[0].notes;
  marked.metadata = stored[0].metadata;
  marked.metadata["favorite"] = true;
  marked.metadata["reviewedAt"] = "2026-12-01T09:00:00Z";
  marked.enabled = true;
  ASSERT_TRUE(repository::save_workspace_record(*repository_, marked));
  ConnectorSyncItem offer = applied;
  offer.status = "offer";
  result = apply({offer});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 1u);
  stored = applications();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "offer");
  EXPECT_EQ(stored[0].tags, (std::vector<std::string>{"synced", "google", "dream-job"}));
  EXPECT_EQ(stored[0].metadata["favorite"], true);
  EXPECT_EQ(stored[0].metadata["reviewedAt"], "2026-12-01T09:00:00Z");
  EXPECT_EQ(stored[0].metadata["rawStatus"], "offer");

  // A less certain reading of the confirmed record counts as held and
  // writes nothing.
  ConnectorSyncItem unsure = applied;
  unsure.confidence = 0.3;
  unsure.company = "Someone else";
  result = apply({unsure});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->held_for_review, 1u);
  EXPECT_EQ(applications(), stored);

  // A pending record is rewritten by the next held reading, then confirmed
  // by a confident one.
  ConnectorSyncItem maybe = item("job-8", "application", 0.5);
  ASSERT_TRUE(apply({maybe}));
  maybe.role = "Principal SRE";
  ASSERT_TRUE(apply({maybe}));
  ConnectorSyncItem sure = maybe;
  sure.confidence = 0.8;
  result = apply({sure});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 1u);
  stored = applications();
  ASSERT_EQ(stored.size(), 2u);
  const auto* job8 = application_of(stored, "job-8");
  ASSERT_NE(job8, nullptr);
  EXPECT_EQ(job8->subtitle, "Principal SRE");
  EXPECT_EQ(job8->tags, (std::vector<std::string>{"synced", "google"}));
  EXPECT_EQ(job8->metadata["reviewState"], "confirmed");
}

TEST_F(CareerSync, AFailedSaveStopsTheSyncAndKeepsWhatCameBefore) {
  ConnectorSyncItem bad = interview("bad-link", "2099-01-01T10:00:00Z");
  bad.reference = "ftp://x";
  auto result = apply(
      {item("before", "application", 0.9), interview("meeting", "2099-01-02T10:00:00Z"), bad,
       item("after", "application", 0.9)}
  );
  EXPECT_EQ(summary_text(result), "error Meeting URL must be a valid http or https URL");
  const auto stored = applications();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].metadata["externalId"], "before");
  EXPECT_EQ(interviews().size(), 1u);
}

// The row: the real dispatcher, a payload from the stand-in, the summary as
// the page reads it.
TEST_F(CareerSync, TheRowSyncsThroughTheDispatcher) {
  tovrin::testing::HeadlessPlatform platform;
  desktop::Services services{platform};
  services.repository = std::move(repository_);
  services.control.program_dir = world_.context.program_dir;
  services.control.browser.candidates = std::vector<fs::path>{};
  desktop::Dispatcher dispatcher = desktop::command_table(services);
  world_.script(
      R"(print {"source":"gmail","lookback_days":3,"scanned":2,"items":[{"external_id":"x-1","kind":"application",)"
      R"("title":"SRE","company":"Acme","role":"SRE","status":"offer","starts_at":null,"duration_minutes":30,)"
      R"("reference":"https://mail.example.com/1","notes":"","confidence":0.9}]})"
  );
  EXPECT_EQ(
      desktop::call(
          dispatcher, "sync_connector",
          R"({"connectorId":"gmail-1","connectorType":"google","cdpUrl":"http://)" + chromium_->endpoint() +
              R"(","days":3,"ai":"codex"})"
      ),
      desktop::Delivered(
          {true, R"({"scanned":2,"applicationsImported":1,"interviewsImported":0,"updated":0,)"
                 R"("unchanged":0,"heldForReview":0,"detail":"Scanned 2; imported 1 applications )"
                 R"(and 0 interviews; updated 0; unchanged 0; held 0 for review"})"}
      )
  );
  EXPECT_EQ(
      desktop::call(
          dispatcher, "sync_connector",
          R"({"connectorId":"gmail-1","connectorType":"google","cdpUrl":"u","days":7,"ai":true})"
      ),
      desktop::Delivered(
          {false,
           "invalid args `ai` for command `sync_connector`: invalid type: boolean "
           "`true`, expected a string"}
      )
  );
  auto stored = repository::load_records_by_kind(*services.repository, "application");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
}

}  // namespace
}  // namespace tovrin::runtime
