// Speech model downloads against a model host on loopback that serves a
// generated model file with ranges, and can drop the connection half-way,
// send other bytes, send too few, or stall; the engine's own loader (the real
// tovrin-transcriber --check-model) judges every file before it is put in
// place.
#include "runtime/speech_models.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/crypto.h"
#include "harness/poll.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"
#include "speech/small_model.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TempDir;

std::string model_bytes(const fs::path& scratch) {
  const fs::path path = scratch / "generated.bin";
  speech::SmallModel().write(path);
  return speech::read_bytes(path);
}

std::string sha1_hex(const std::string& bytes, const fs::path& scratch) {
  const fs::path path = scratch / "hash-me";
  speech::write_bytes(path, bytes);
  // The same digest the download checks, taken by a program of the system.
  FILE* pipe = ::popen(("sha1sum " + path.string()).c_str(), "r");
  char out[41] = {};
  if (!pipe || std::fread(out, 1, 40, pipe) != 40) throw std::runtime_error("sha1sum failed");
  ::pclose(pipe);
  return out;
}

// The model host: every "/ggml-{name}.bin" is `bytes`, with ranges.
class ModelHost {
 public:
  // unsized: sent chunked, so the size is known only at the end.
  // endless: chunked and never ending; trickle: a few bytes now and then;
  // ignore_if_range: a range is served whatever the If-Range says.
  enum class Mode { whole, drop_half_way, stall_after_first_part, unsized, endless, trickle, ignore_if_range };

  // Over HTTPS with `tls` (certificate and key files); "/published/..."
  // then answers with a redirect to "/models/...", as the published
  // address does to its mirror.
  explicit ModelHost(std::string bytes, const testing::TestCertificates* tls = nullptr)
      : bytes_(std::move(bytes)),
        server_(
            tls ? std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str())
                : std::make_unique<httplib::Server>()
        ),
        scheme_(tls ? "https" : "http") {
    server_->Get(R"(/published/(ggml-.*\.bin))", [this](const httplib::Request& request, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", origin() + "/models/" + std::string(request.matches[1]));
      {
        std::lock_guard guard(lock_);
        if (!linked_sha256_.empty()) response.set_header("X-Linked-Etag", "\"" + linked_sha256_ + "\"");
      }
      // The test server would answer a range of a body with 416 in place of
      // the redirect; the real host redirects whatever the range.
      if (!request.has_header("Range")) response.set_content("Found: the mirror has it", "text/plain");
    });
    server_->Get(R"(/models/ggml-.*\.bin)", [this](const httplib::Request& request, httplib::Response& response) {
      std::string etag, last_modified;
      {
        std::lock_guard guard(lock_);
        if (request.method == "GET") {
          ranges_.push_back(request.get_header_value("Range"));
          if_ranges_.push_back(request.get_header_value("If-Range"));
        }
        etag = etag_;
        last_modified = last_modified_;
      }
      if (!etag.empty()) response.set_header("ETag", etag);
      if (!last_modified.empty()) response.set_header("Last-Modified", last_modified);
      const Mode mode = mode_;
      // A range of another version than the one now served is not served:
      // the whole file is, as If-Range asks.
      const std::string if_range = request.get_header_value("If-Range");
      if (mode != Mode::ignore_if_range && request.has_header("If-Range") && if_range != etag &&
          if_range != last_modified)
        const_cast<httplib::Request&>(request).ranges.clear();
      if (mode == Mode::endless || mode == Mode::trickle) {
        response.set_chunked_content_provider(
            "application/octet-stream",
            [this, mode](std::size_t offset, httplib::DataSink& sink) {
              if (mode == Mode::trickle) {
                std::unique_lock guard(lock_);
                if (released_.wait_for(guard, 200ms, [this] { return released_flag_; })) return false;
                const std::size_t at = offset % bytes_.size();
                return sink.write(bytes_.data() + at, std::min<std::size_t>(bytes_.size() - at, 100));
              }
              {
                std::lock_guard guard(lock_);
                if (released_flag_) return false;
              }
              const std::size_t at = offset % bytes_.size();
              return sink.write(bytes_.data() + at, std::min<std::size_t>(bytes_.size() - at, 16384));
            }
        );
        return;
      }
      // The next request is served whole (a HEAD asks for no body).
      if (mode == Mode::drop_half_way && request.method == "GET") mode_ = Mode::whole;
      if (mode == Mode::unsized) {
        response.set_chunked_content_provider(
            "application/octet-stream",
            [this](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= bytes_.size()) {
                sink.done();
                return true;
              }
              const std::size_t n = std::min<std::size_t>(bytes_.size() - offset, 16 * 1024);
              return sink.write(bytes_.data() + offset, n);
            }
        );
        return;
      }
      response.set_content_provider(
          bytes_.size(), "application/octet-stream",
          [this, mode](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t half = bytes_.size() / 2;
            std::size_t end = offset + std::min<std::size_t>(length, 16 * 1024);
            if (mode == Mode::drop_half_way && offset >= half) return false;  // the connection ends here
            if (mode == Mode::drop_half_way) end = std::min(end, half);
            if (mode == Mode::stall_after_first_part && offset >= kFirstPart) {
              std::unique_lock guard(lock_);
              released_.wait(guard, [this] { return released_flag_; });
              return false;
            }
            if (mode == Mode::stall_after_first_part) end = std::min(end, kFirstPart);
            return sink.write(bytes_.data() + offset, end - offset);
          }
      );
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the loop runs would be lost, and the join would hang.
    if (!testing::poll_until([this] { return server_->is_running(); }, 60s, 5ms))
      throw std::runtime_error("the model host did not start");
  }
  ~ModelHost() {
    {
      std::lock_guard guard(lock_);
      released_flag_ = true;
    }
    released_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string source() const { return origin() + "/models/"; }
  std::string published() const { return origin() + "/published/"; }
  void set_mode(Mode mode) { mode_ = mode; }
  // Another version of the file from now on, with its validators.
  void publish(std::string bytes, std::string etag, std::string last_modified, std::string linked_sha256 = "") {
    std::lock_guard guard(lock_);
    bytes_ = std::move(bytes);
    etag_ = std::move(etag);
    last_modified_ = std::move(last_modified);
    linked_sha256_ = std::move(linked_sha256);
  }
  std::vector<std::string> if_ranges() const {
    std::lock_guard guard(lock_);
    return if_ranges_;
  }
  std::vector<std::string> ranges() const {
    std::lock_guard guard(lock_);
    return ranges_;
  }

  static constexpr std::size_t kFirstPart = 64 * 1024;

 private:
  std::string bytes_;
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::atomic<Mode> mode_{Mode::whole};
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool released_flag_ = false;
  std::vector<std::string> ranges_;
  std::vector<std::string> if_ranges_;
  // Real hosts name the version they serve; a test may take that away.
  std::string etag_ = "\"v1\"";
  std::string last_modified_;
  std::string linked_sha256_;
  int port_ = 0;
  std::thread thread_;
};

class SpeechModelsTest : public ::testing::Test {
 protected:
  TempDir dir_{"tovrin-speech-models"};
  std::string bytes_ = model_bytes(dir_.path());

  SpeechModelPlace place(const ModelHost& host) const {
    SpeechModelPlace p;
    p.folder = dir_.path() / "models";
    p.checker = TOVRIN_TRANSCRIBER;
    p.source = host.source();
    return p;
  }
  fs::path installed(std::string_view name) const { return dir_.path() / "models" / speech_model_file_name(name); }
  fs::path partial(std::string_view name) const { return installed(name).string() + ".partial"; }

  Status download(const SpeechModelPlace& p, std::string_view name) {
    std::mutex lock;
    SpeechModelDownload progress;
    std::atomic<bool> cancel{false};
    return download_speech_model(p, name, lock, progress, cancel);
  }
};

TEST_F(SpeechModelsTest, WholeDownloadIsCheckedAndPutInPlaceInAPrivateFolder) {
  ModelHost host(bytes_);
  SpeechModelPlace p = place(host);
  p.published_sha1["tiny.en"] = sha1_hex(bytes_, dir_.path());
  ASSERT_TRUE(download(p, "tiny.en")) << "download failed";
  EXPECT_EQ(speech::read_bytes(installed("tiny.en")), bytes_);
  EXPECT_FALSE(fs::exists(partial("tiny.en")));
  EXPECT_EQ(fs::status(p.folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(
      fs::status(installed("tiny.en")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write
  );

  const SpeechModels list = list_speech_models(p, "tiny.en");
  ASSERT_EQ(list.models.size(), 9u);
  EXPECT_EQ(list.models[0].name, "tiny.en");
  EXPECT_TRUE(list.models[0].installed);
  EXPECT_TRUE(list.models[0].in_use);
  EXPECT_EQ(list.models[0].size_bytes, bytes_.size());
  EXPECT_FALSE(list.models[1].installed);
  EXPECT_EQ(list.models[1].name, "tiny.en-q5_1");

  // In use it stays; once the runtime has stopped it goes.
  EXPECT_EQ(
      remove_speech_model(p, "tiny.en", "tiny.en").error(),
      "Speech model tiny.en is in use by the device runtime; stop it first"
  );
  ASSERT_TRUE(remove_speech_model(p, "tiny.en", std::nullopt));
  EXPECT_FALSE(fs::exists(installed("tiny.en")));
}

// The published address answers with a redirect to its mirror over HTTPS;
// the range of a resume goes along, and the redirect's own body is no part
// of the file.
TEST_F(SpeechModelsTest, ADownloadFollowsTheRedirectToTheMirrorAndResumesThere) {
  const testing::TestCertificates tls = testing::make_test_certificates(dir_.path() / "tls");
  ModelHost host(bytes_, &tls);
  host.set_mode(ModelHost::Mode::drop_half_way);
  SpeechModelPlace p = place(host);
  p.source = host.published();
  p.client.ca_file = tls.ca_file;
  ASSERT_FALSE(download(p, "tiny.en-q5_1"));
  EXPECT_EQ(fs::file_size(partial("tiny.en-q5_1")), bytes_.size() / 2);
  ASSERT_TRUE(download(p, "tiny.en-q5_1"));
  EXPECT_EQ(speech::read_bytes(installed("tiny.en-q5_1")), bytes_);
  const auto ranges = host.ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(bytes_.size() / 2) + "-");
}

TEST_F(SpeechModelsTest, AnInterruptedDownloadResumesWhereItStopped) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::drop_half_way);
  const SpeechModelPlace p = place(host);
  const auto first = download(p, "base.en-q8_0");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Speech model base.en-q8_0 download was interrupted: ")) << first.error();
  EXPECT_TRUE(first.error().ends_with("; Download resumes it")) << first.error();
  const auto kept = fs::file_size(partial("base.en-q8_0"));
  EXPECT_EQ(kept, bytes_.size() / 2);
  EXPECT_EQ(list_speech_models(p, std::nullopt).models[5].partial_bytes, kept);

  ASSERT_TRUE(download(p, "base.en-q8_0"));
  EXPECT_EQ(speech::read_bytes(installed("base.en-q8_0")), bytes_);
  const auto ranges = host.ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
}

// Every failed check removes what was downloaded and says why; nothing is
// put in place under the model's name.
TEST_F(SpeechModelsTest, AFileThatFailsItsCheckIsRemovedWithTheReason) {
  struct Case {
    std::string name;
    std::string served;
    std::string expected_start;
  };
  std::string wrong = bytes_;
  wrong[wrong.size() - 3] ^= 0x55;
  const std::string truncated = bytes_.substr(0, bytes_.size() - 1000);
  const Case cases[] = {
      {"tiny.en", wrong,
       "Speech model tiny.en was not installed: its SHA-1 is " + sha1_hex(wrong, dir_.path()) + ", not the published " +
           sha1_hex(bytes_, dir_.path())},
      // No published hash for this form: the engine's loader is the check.
      {"small.en-q5_1", truncated,
       "Speech model small.en-q5_1 was not installed: Speech model ggml-small.en-q5_1.bin.partial is invalid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelHost host(c.served);
    SpeechModelPlace p = place(host);
    p.published_sha1["tiny.en"] = sha1_hex(bytes_, dir_.path());
    const auto outcome = download(p, c.name);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(c.expected_start)) << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with("; the download was removed")) << outcome.error();
    EXPECT_FALSE(fs::exists(partial(c.name)));
    EXPECT_FALSE(fs::exists(installed(c.name)));
  }
}

TEST_F(SpeechModelsTest, AStalledServerShowsInTheProgressAndCancelEndsItKeepingThePart) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::stall_after_first_part);
  SpeechModelDownloads downloads;
  ASSERT_TRUE(downloads.start(place(host), "tiny.en-q5_1"));
  EXPECT_EQ(downloads.start(place(host), "tiny.en").error(), "A speech model download is already running");
  ASSERT_TRUE(testing::poll_until(
      [&] {
        const auto now = downloads.current();
        return now && now->stalled;
      },
      60s, 20ms
  ));
  auto stalled = *downloads.current();
  EXPECT_EQ(stalled.state, "running");
  EXPECT_EQ(stalled.received_bytes, ModelHost::kFirstPart);
  EXPECT_EQ(stalled.total_bytes, bytes_.size());
  EXPECT_EQ(stalled.bytes_per_second, 0u);

  downloads.cancel();
  ASSERT_TRUE(testing::poll_until([&] { return !downloads.running(); }, 60s, 20ms));
  const auto ended = *downloads.current();
  EXPECT_EQ(ended.state, "cancelled");
  EXPECT_EQ(ended.message, "");
  EXPECT_EQ(fs::file_size(partial("tiny.en-q5_1")), ModelHost::kFirstPart);
  EXPECT_FALSE(fs::exists(installed("tiny.en-q5_1")));
}

// The progress was showing the stall when the download was given up; once
// it has failed it says why and no longer claims to be stalled.
TEST_F(SpeechModelsTest, AGivenUpDownloadShowsWhyAndNoLongerAStall) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::stall_after_first_part);
  SpeechModelPlace p = place(host);
  p.stall_limit = kSpeechModelStallShown + 2s;
  SpeechModelDownloads downloads;
  ASSERT_TRUE(downloads.start(p, "tiny.en-q8_0"));
  ASSERT_TRUE(testing::poll_until([&] { return !downloads.running(); }, 120s, 20ms));
  const auto ended = *downloads.current();
  EXPECT_EQ(ended.state, "failed");
  EXPECT_EQ(
      ended.message, "Speech model tiny.en-q8_0 download was interrupted: no data for " +
                         std::to_string(p.stall_limit.count()) + " s; Download resumes it"
  );
  EXPECT_FALSE(ended.stalled);
  EXPECT_EQ(ended.bytes_per_second, 0u);
  EXPECT_EQ(ended.seconds_left, std::nullopt);
  EXPECT_EQ(ended.received_bytes, ModelHost::kFirstPart);
}

TEST_F(SpeechModelsTest, AServerSilentPastTheStallLimitIsGivenUp) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::stall_after_first_part);
  SpeechModelPlace p = place(host);
  p.stall_limit = 2s;
  const auto outcome = download(p, "tiny.en-q8_0");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error(), "Speech model tiny.en-q8_0 download was interrupted: no data for 2 s; Download resumes it"
  );
  EXPECT_EQ(fs::file_size(partial("tiny.en-q8_0")), ModelHost::kFirstPart);
}

// A check that could not run says nothing of the file: the whole part stays
// and the next Download checks it without fetching it again.
TEST_F(SpeechModelsTest, AFileWhoseCheckCouldNotRunIsKeptAndCheckedNextTime) {
  ModelHost host(bytes_);
  SpeechModelPlace p = place(host);
  p.checker = dir_.path() / "no-such-program";
  const auto first = download(p, "small.en-q8_0");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Speech model small.en-q8_0 could not be checked: ")) << first.error();
  EXPECT_EQ(fs::file_size(partial("small.en-q8_0")), bytes_.size());

  p.checker = TOVRIN_TRANSCRIBER;
  ASSERT_TRUE(download(p, "small.en-q8_0"));
  EXPECT_EQ(speech::read_bytes(installed("small.en-q8_0")), bytes_);
  const auto ranges = host.ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(bytes_.size()) + "-");
}

TEST_F(SpeechModelsTest, AddressesAndNamesAreRefusedBeforeAnythingIsFetched) {
  ModelHost host(bytes_);
  SpeechModelPlace p = place(host);
  EXPECT_EQ(download(p, "large").error(), "Speech model large is not offered");
  p.source = "http://models.example/";
  EXPECT_EQ(
      download(p, "tiny.en").error(),
      "Speech model address is not usable: it must be an HTTPS address (HTTP only to this computer, for testing) "
      "without a user name, query or fragment"
  );
  EXPECT_TRUE(host.ranges().empty());
}

TEST_F(SpeechModelsTest, AnImportedFileIsLoadedByTheEngineBeforeItIsCopiedIn) {
  ModelHost host(bytes_);
  const SpeechModelPlace p = place(host);
  const fs::path good = dir_.path() / "mine.bin";
  speech::write_bytes(good, bytes_);
  ASSERT_TRUE(import_speech_model(p, "base.en", good));
  EXPECT_EQ(speech::read_bytes(installed("base.en")), bytes_);

  const fs::path bad = dir_.path() / "broken.bin";
  speech::write_bytes(bad, "not a model at all");
  const auto refused = import_speech_model(p, "small.en", bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Speech model broken.bin is invalid: ")) << refused.error();
  EXPECT_FALSE(fs::exists(installed("small.en")));
}

// A disk too small for the file: the free space is checked before a byte
// is written when the size is known, and a full disk ends the download
// otherwise. A private mount namespace holds a 512 KiB tmpfs.
TEST_F(SpeechModelsTest, ADiskWithoutRoomRefusesTheDownloadOrEndsItWhenFull) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  const fs::path small = dir_.path() / "small-disk";
  fs::create_directories(small);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
  ModelHost host(bytes_);
  SpeechModelPlace p = place(host);
  p.folder = small / "models";
  const auto refused = download(p, "tiny.en-q8_0");
  // Sent without its size, the file may take up to its bound, which is
  // checked the same way.
  host.set_mode(ModelHost::Mode::unsized);
  const auto unsized = download(p, "tiny.en-q5_1");
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not enough free disk space for speech model tiny.en-q8_0: 65 MiB needed, "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" free. Free some space on that disk, then Download again")) << refused.error();
  EXPECT_FALSE(fs::exists(p.folder / "ggml-tiny.en-q8_0.bin.partial"));
  ASSERT_FALSE(unsized);
  const std::string needed = std::to_string(
      (speech_model_download_bound(p.published_size["tiny.en-q5_1"]) + kSpeechModelSpareBytes + (1 << 20) - 1) >> 20
  );
  EXPECT_TRUE(unsized.error().starts_with(
      "Not enough free disk space for speech model tiny.en-q5_1: " + needed + " MiB needed, "
  )) << unsized.error();
  EXPECT_FALSE(fs::exists(p.folder / "ggml-tiny.en-q5_1.bin.partial"));
}

// A body that never ends is cut at the model's bound and refused whole.
TEST_F(SpeechModelsTest, AChunkedEndlessBodyIsCutAtTheModelsBound) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::endless);
  SpeechModelPlace p = place(host);
  p.published_size["tiny.en-q5_1"] = bytes_.size();
  const auto outcome = download(p, "tiny.en-q5_1");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error(),
      "Speech model tiny.en-q5_1 was not installed: the server sent more than its published "
      "size of " +
          std::to_string(bytes_.size()) +
          " bytes. Try again later, or Import a copy of the file; the download was removed"
  );
  EXPECT_FALSE(fs::exists(partial("tiny.en-q5_1")));
  EXPECT_FALSE(fs::exists(partial("tiny.en-q5_1").string() + ".validator"));
  EXPECT_FALSE(fs::exists(installed("tiny.en-q5_1")));
}

// A file re-published between an interruption and its resume: the part
// resumes only as the version it is from, and never installs bytes of two.
TEST_F(SpeechModelsTest, AResumeAcrossAChangedFileStartsOverAndInstallsOneVersion) {
  std::string old_version = bytes_;
  old_version[old_version.size() / 4] ^= 0x5a;  // the head differs
  const struct {
    const char* name;
    std::string old_etag, old_date, new_etag, new_date;
    ModelHost::Mode mode;
    std::string if_range;  // what the resume sends
    std::size_t requests;
  } cases[] = {
      {"ETag", "\"v1\"", "", "\"v2\"", "", ModelHost::Mode::whole, "\"v1\"", 2},
      {"a weak ETag gives way to the date", "W/\"v1\"", "Mon, 01 Jun 2026 10:00:00 GMT", "W/\"v2\"",
       "Tue, 02 Jun 2026 10:00:00 GMT", ModelHost::Mode::whole, "Mon, 01 Jun 2026 10:00:00 GMT", 2},
      {"no validator: nothing is resumed", "", "", "", "", ModelHost::Mode::whole, "", 2},
      {"a server that ignores If-Range", "\"v1\"", "", "\"v2\"", "", ModelHost::Mode::ignore_if_range, "\"v1\"", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("tovrin-speech-resume");
    ModelHost host(old_version);
    host.publish(old_version, c.old_etag, c.old_date);
    host.set_mode(ModelHost::Mode::drop_half_way);
    SpeechModelPlace p = place(host);
    p.folder = folder.path() / "models";
    ASSERT_FALSE(download(p, "base.en-q5_1"));
    EXPECT_EQ(fs::file_size(p.folder / "ggml-base.en-q5_1.bin.partial"), old_version.size() / 2);

    host.publish(bytes_, c.new_etag, c.new_date);
    host.set_mode(c.mode);
    ASSERT_TRUE(download(p, "base.en-q5_1"));
    EXPECT_EQ(speech::read_bytes(p.folder / "ggml-base.en-q5_1.bin"), bytes_);
    EXPECT_FALSE(fs::exists(p.folder / "ggml-base.en-q5_1.bin.partial.validator"));
    const auto ranges = host.ranges();
    const auto if_ranges = host.if_ranges();
    ASSERT_EQ(ranges.size(), c.requests);
    EXPECT_EQ(if_ranges[1], c.if_range);
    EXPECT_EQ(ranges[1], c.if_range.empty() ? "" : "bytes=" + std::to_string(old_version.size() / 2) + "-");
    // A 206 of the new version was refused and asked for again whole.
    if (c.requests == 3) {
      EXPECT_EQ(ranges[2], "");
    }
  }
}

// Where no SHA-1 is published, the SHA-256 the host publishes is checked,
// and a part whose published SHA-256 changed starts over.
TEST_F(SpeechModelsTest, ThePublishedSha256IsCheckedAndAChangedOneStartsOver) {
  const testing::TestCertificates tls = testing::make_test_certificates(dir_.path() / "tls");
  const std::string right = crypto::sha256_hex(bytes_);
  const std::string wrong = crypto::sha256_hex("another file");
  ModelHost host(bytes_, &tls);
  SpeechModelPlace p = place(host);
  p.source = host.published();
  p.client.ca_file = tls.ca_file;

  host.publish(bytes_, "\"v1\"", "", wrong);
  const auto refused = download(p, "small.en-q8_0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(), "Speech model small.en-q8_0 was not installed: its SHA-256 is " + right +
                           ", not the published " + wrong + "; the download was removed"
  );
  EXPECT_FALSE(fs::exists(partial("small.en-q8_0")));

  // The same ETag, another published SHA-256: the part is not resumed.
  host.set_mode(ModelHost::Mode::drop_half_way);
  ASSERT_FALSE(download(p, "small.en-q8_0"));
  host.publish(bytes_, "\"v1\"", "", right);
  ASSERT_TRUE(download(p, "small.en-q8_0"));
  EXPECT_EQ(speech::read_bytes(installed("small.en-q8_0")), bytes_);
  EXPECT_EQ(host.ranges().back(), "");
}

// One download per file: a second one, from this process or another, is
// refused while the first runs, and leaves its part alone.
TEST_F(SpeechModelsTest, TwoDownloadsOfOneModelDoNotShareItsPart) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::stall_after_first_part);
  SpeechModelDownloads first;
  ASSERT_TRUE(first.start(place(host), "tiny.en-q8_0"));
  ASSERT_TRUE(testing::poll_until(
      [&] {
        return fs::exists(partial("tiny.en-q8_0")) && fs::file_size(partial("tiny.en-q8_0")) == ModelHost::kFirstPart;
      },
      60s, 20ms
  ));
  EXPECT_EQ(
      download(place(host), "tiny.en-q8_0").error(),
      "Speech model tiny.en-q8_0 is already being downloaded; wait for that download to end, or cancel it"
  );
  EXPECT_EQ(fs::file_size(partial("tiny.en-q8_0")), ModelHost::kFirstPart);
  first.cancel();
  ASSERT_TRUE(testing::poll_until([&] { return !first.running(); }, 60s, 20ms));
  EXPECT_EQ(first.current()->state, "cancelled");
}

// A host that trickles is shown stalled, then given up, keeping the part.
TEST_F(SpeechModelsTest, ATricklingHostIsShownStalledThenGivenUp) {
  ModelHost host(bytes_);
  host.set_mode(ModelHost::Mode::trickle);
  SpeechModelPlace p = place(host);
  p.stall_shown = 2s;
  p.slow_limit = 6s;
  SpeechModelDownloads downloads;
  ASSERT_TRUE(downloads.start(p, "base.en-q8_0"));
  ASSERT_TRUE(testing::poll_until(
      [&] {
        const auto now = downloads.current();
        return !downloads.running() || (now && now->stalled);
      },
      60s, 20ms
  ));
  EXPECT_TRUE(downloads.current()->stalled);
  ASSERT_TRUE(testing::poll_until([&] { return !downloads.running(); }, 120s, 20ms));
  const auto ended = *downloads.current();
  EXPECT_EQ(ended.state, "failed");
  EXPECT_EQ(
      ended.message,
      "Speech model base.en-q8_0 download stopped: the server sent under 1024 bytes a second for 6 s; "
      "Download resumes it when the connection is better"
  );
  EXPECT_GT(fs::file_size(partial("base.en-q8_0")), 0u);
}

// Content-Length, the numbers of a 206's Content-Range and the size of a
// 416's "bytes */{size}" all read through this one parser.
TEST(SpeechModelByteCount, OnlyPlainDigitsThatFitAreACount) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past: refused, not wrapped to 0
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"*", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // an Arabic-Indic digit one
  };
  for (const Case& c : cases) EXPECT_EQ(parse_byte_count(c.text), c.count) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tovrin::runtime
