#include "desktop/system_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/memory_secret_store.h"
#include "repository/encryption.h"
#include "repository/repository.h"

namespace tovrin::desktop {
namespace {

namespace fs = std::filesystem;
using repository::kAppIdentifier;
using repository::KeyringState;
using repository::kKeyringAbsentText;
using repository::kKeyringLockedText;
using repository::kLocalDataKeyAccount;
using repository::MemorySecretStore;
using repository::open_repository;

class FakePlatform final : public Platform {
 public:
  bool window = true;
  bool above = true;
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  FileFilter last_filter;

  bool has_main_window() override { return window; }
  Status set_keep_above(bool value) override {
    above = value;
    return {};
  }
  Status open_uri(const std::string& uri) override {
    if (open_failure) return fail(*open_failure);
    opened.push_back(uri);
    return {};
  }
  // The dialog stays open until the test answers it.
  void pick_file(const FileFilter& filter, std::function<void(PickResult)> done) override {
    std::lock_guard lock(mutex_);
    last_filter = filter;
    pending_ = std::move(done);
  }
  bool dialog_open() {
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
  }
  void answer_dialog(PickResult chosen) {
    std::function<void(PickResult)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::exchange(pending_, nullptr);
    }
    done(std::move(chosen));
  }

 private:
  std::mutex mutex_;
  std::function<void(PickResult)> pending_;
};

class SystemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-pick-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, std::uintmax_t size) {
    const fs::path p = dir_ / name;
    std::ofstream(p).close();
    fs::resize_file(p, size);
    return p;
  }

  // Runs a picker call to its end with `chosen` as the dialog's answer (the
  // call may fail before any dialog opens).
  Delivered pick(const std::string& command, const std::string& args, Platform::PickResult chosen) {
    AnswerLog log;
    CommandInvocation invocation{command, args, log.channel("pick")};
    dispatcher.dispatch(invocation);
    wait_until([&] { return platform.dialog_open() || !log.wait_for(0).empty(); });
    if (platform.dialog_open()) platform.answer_dialog(std::move(chosen));
    auto entries = log.wait_for(1);
    return entries.empty() ? Delivered{false, "<no answer>"} : entries[0].delivered;
  }

  FakePlatform platform;
  Services services{platform};
  MainThreadStandIn main_thread;
  Dispatcher dispatcher = command_table(services, main_thread.poster());
  fs::path dir_;
};

TEST_F(SystemCommands, CapabilitiesAndPrivateView) {
  EXPECT_EQ(
      call(dispatcher, "get_platform_capabilities", "{}"),
      Delivered(
          {true, R"({"surface":"desktop","os":"linux","localAutomation":true,"managedSyncClient":true,)"
                 R"("remoteCommandController":false,"interviewCapture":true,"privateView":false})"}
      )
  );
  struct Case {
    std::string args;
    bool window;
    Delivered expected;
  } cases[] = {
      {R"({"enabled":false,"assistancePermitted":false})",
       true,
       {true, R"({"enabled":false,"captureProtectionRequested":false,"platform":"linux"})"}},
      {R"({"enabled":false,"assistancePermitted":true})",
       false,
       {true, R"({"enabled":false,"captureProtectionRequested":false,"platform":"linux"})"}},
      {R"({"enabled":true,"assistancePermitted":false})",
       false,
       {false, "Private View requires an interview marked as assistance permitted"}},
      {R"({"enabled":true,"assistancePermitted":true})",
       true,
       {false, "Capture protection is not available on Linux; Private View cannot be turned on"}},
      {R"({"enabled":"true","assistancePermitted":true})",
       true,
       {false,
        "invalid args `enabled` for command `set_private_view`: invalid type: string \"true\", expected a boolean"}},
  };
  for (const auto& c : cases) {
    platform.window = c.window;
    EXPECT_EQ(call(dispatcher, "set_private_view", c.args), c.expected) << c.args;
  }
  platform.window = true;
  platform.above = true;
  call(dispatcher, "set_private_view", R"({"enabled":false,"assistancePermitted":false})");
  EXPECT_FALSE(platform.above);
}

TEST_F(SystemCommands, ExternalLinksAreAuthoritativeHttpsOnly) {
  const std::string long_ok = "https://example.com/" + std::string(4096 - 20, 'a');
  struct Case {
    std::string url;
    std::string error;  // empty: opened
    std::string opened = "";
  } cases[] = {
      {"https://jobs.example.com/role/1", "", "https://jobs.example.com/role/1"},
      {"HTTPS://Jobs.Example.COM/Role", "", "https://jobs.example.com/Role"},
      {"  https://example.com  ", "", "https://example.com/"},
      {long_ok, "", long_ok},
      {long_ok + "a", "role URL is too long"},
      {"http://example.com/", "only authoritative HTTPS role URLs can be opened"},
      {"mailto:someone@example.com", "only authoritative HTTPS role URLs can be opened"},
      {"", "role URL is invalid"},
      {"/relative/path", "role URL is invalid"},
      {"https://", "role URL is invalid"},
  };
  for (const auto& c : cases) {
    platform.opened.clear();
    auto answer = call(dispatcher, "open_external_url", nlohmann::json({{"url", c.url}}).dump());
    ASSERT_TRUE(answer);
    if (c.error.empty()) {
      EXPECT_EQ(*answer, Delivered({true, "null"})) << c.url;
      EXPECT_EQ(platform.opened, std::vector<std::string>{c.opened}) << c.url;
    } else {
      EXPECT_EQ(*answer, Delivered({false, c.error})) << c.url;
      EXPECT_TRUE(platform.opened.empty()) << c.url;
    }
  }
  platform.open_failure = "no handler";
  EXPECT_EQ(
      call(dispatcher, "open_external_url", R"({"url":"https://example.com"})"),
      Delivered({false, "could not open the system browser: no handler"})
  );
}

TEST_F(SystemCommands, PrivacyPanesDoNotExistOnLinux) {
  for (const char* kind : {"microphone", "screen"})
    EXPECT_EQ(
        call(dispatcher, "open_system_permission", nlohmann::json({{"kind", kind}}).dump()),
        Delivered({false, "System privacy settings are not available on Linux"})
    );
  for (const char* kind : {"Screen", "camera", ""})
    EXPECT_EQ(
        call(dispatcher, "open_system_permission", nlohmann::json({{"kind", kind}}).dump()),
        Delivered({false, "Unsupported system permission"})
    );
}

// A computer without a keyring is told so at once, in plain words, and
// nothing that needs the workspace key is kept meanwhile.
// g++ 12 at -O3 takes the destruction of the table's strings below for a
// read of uninitialised memory (whichever row is last to be simplified).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(SystemCommands, TheKeyringIsCheckedBeforeAnythingIsSaved) {
  EXPECT_EQ(
      call(dispatcher, "check_secret_service", "{}"),
      Delivered(
          {false,
           "state not managed for field `repository` on command `check_secret_service`. You must "
           "call `.manage()` before using this command"}
      )
  );
  auto store = std::make_shared<MemorySecretStore>();
  auto opened = open_repository(dir_ / "data", store);
  ASSERT_TRUE(opened) << opened.error();
  services.repository = std::move(*opened);
  const std::string save =
      R"({"input":{"kind":"goal","title":"Ship","subtitle":"","status":"active","reference":"","tags":[],)"
      R"("notes":"private","metadata":{},"enabled":true}})";
  const std::string unreachable = "secure-store initialization failed: ";
  const struct {
    const char* name;
    std::string store_text;  // the Secret Service's failure, "" when it answers
    KeyringState keyring;
    Delivered checked;
    bool saved;
    std::string refused;  // the save's failure when it is refused
  } cases[] = {
      {"no session bus",
       "Cannot autolaunch D-Bus without X11 $DISPLAY",
       KeyringState::open,
       {false,
        "No keyring answers on this computer, so Tovrin cannot keep the key that encrypts your workspace and will "
        "not save anything. Start your desktop session's keyring (GNOME Keyring or KWallet), then choose Retry "
        "loading. (Secret Service: Cannot autolaunch D-Bus without X11 $DISPLAY)"},
       false,
       unreachable + "Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {"a bus without a keyring",
       "The name org.freedesktop.secrets was not provided by any .service files",
       KeyringState::open,
       {false,
        "No keyring answers on this computer, so Tovrin cannot keep the key that encrypts your workspace and will "
        "not save anything. Start your desktop session's keyring (GNOME Keyring or KWallet), then choose Retry "
        "loading. (Secret Service: The name org.freedesktop.secrets was not provided by any .service files)"},
       false,
       unreachable + "The name org.freedesktop.secrets was not provided by any .service files"},
      // A keyring that answers but did not unlock, or has nowhere to keep a
      // key: said in plain words by the check and by a save alike.
      {"a keyring that did not unlock",
       "",
       KeyringState::locked,
       {false, std::string(kKeyringLockedText)},
       false,
       std::string(kKeyringLockedText)},
      {"a keyring without a default collection",
       "",
       KeyringState::absent,
       {false, std::string(kKeyringAbsentText)},
       false,
       std::string(kKeyringAbsentText)},
      {"the keyring started since", "", KeyringState::open, {true, "null"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->fail_connect(c.store_text);
    store->set_keyring_state(c.keyring);
    EXPECT_EQ(call(dispatcher, "check_secret_service", "{}"), c.checked);
    // A save is refused with the store's failure, never kept under a key that
    // could not be stored.
    const auto saved = call(dispatcher, "save_record", save);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ok, c.saved) << saved->text;
    if (!c.saved) {
      EXPECT_EQ(saved->text, c.refused);
    }
    const auto listed = call(dispatcher, "list_records", R"({"kind":"goal"})");
    ASSERT_TRUE(listed && listed->ok) << (listed ? listed->text : "");
    EXPECT_EQ(nlohmann::json::parse(listed->text).size(), c.saved ? 1u : 0u);
    EXPECT_EQ(store->get(kAppIdentifier, kLocalDataKeyAccount).has_value(), c.saved);
  }
}
#pragma GCC diagnostic pop

TEST_F(SystemCommands, PickersCheckWhatWasChosen) {
  file("Resume.PDF", 1234);
  file(".pdf", 10);
  file("notes", 10);
  file("big.jsonl", 10'000'001);
  file("exact.jsonl", 10'000'000);
  file("manifest.json", 20);
  fs::create_directories(dir_ / "folder.pdf");
  fs::create_symlink(dir_ / "folder.pdf", dir_ / "link.pdf");
  fs::create_symlink(dir_ / "Resume.PDF", dir_ / "link-to-file.md");

  const std::string doc = "pick_candidate_document";
  const std::string frozen = "pick_frozen_inventory_file";
  struct Case {
    std::string command, args;
    Platform::PickResult chosen;
    Delivered expected;
  } cases[] = {
      {doc, "{}", std::optional<fs::path>(), {true, "null"}},
      {doc,
       "{}",
       dir_ / "Resume.PDF",
       {true, R"({"path":")" + (dir_ / "Resume.PDF").string() +
                  R"(","name":"Resume.PDF","extension":"pdf","sizeBytes":1234})"}},
      {doc,
       "{}",
       dir_ / "link-to-file.md",
       {true, R"({"path":")" + (dir_ / "link-to-file.md").string() +
                  R"(","name":"link-to-file.md","extension":"md","sizeBytes":1234})"}},
      {doc, "{}", dir_ / ".pdf", {false, "select a PDF, Word, text or Markdown document"}},
      {doc, "{}", dir_ / "notes", {false, "select a PDF, Word, text or Markdown document"}},
      {doc, "{}", dir_ / "link.pdf", {false, "selected document is not a file"}},
      {doc, "{}", dir_ / "missing.pdf", {false, "selected document cannot be read: No such file or directory"}},
      {doc, "{}", fail("not a local file"), {false, "selected document path is unavailable: not a local file"}},
      {frozen,
       R"({"kind":"inventory"})",
       dir_ / "exact.jsonl",
       {true, R"({"path":")" + (dir_ / "exact.jsonl").string() +
                  R"(","name":"exact.jsonl","extension":"jsonl","sizeBytes":10000000})"}},
      {frozen,
       R"({"kind":"inventory"})",
       dir_ / "big.jsonl",
       {false, "selected campaign file is invalid or exceeds 10 MB"}},
      {frozen,
       R"({"kind":"manifest"})",
       dir_ / "exact.jsonl",
       {false, "selected campaign file has the wrong extension"}},
      {frozen,
       R"({"kind":"inventory"})",
       dir_ / "manifest.json",
       {false, "selected campaign file has the wrong extension"}},
      {frozen,
       R"({"kind":"manifest"})",
       dir_ / "folder.pdf",
       {false, "selected campaign file is invalid or exceeds 10 MB"}},
      {frozen, R"({"kind":"manifest"})", std::optional<fs::path>(), {true, "null"}},
      {frozen, R"({"kind":"Manifest"})", dir_ / "manifest.json", {false, "Unsupported frozen campaign file kind"}},
  };
  for (auto& c : cases) EXPECT_EQ(pick(c.command, c.args, c.chosen), c.expected) << c.command << " " << c.args;
  pick(frozen, R"({"kind":"manifest"})", std::optional<fs::path>());
  EXPECT_EQ(platform.last_filter.name, "Frozen campaign files");
  EXPECT_EQ(platform.last_filter.extensions, std::vector<std::string>{"json"});
}

TEST_F(SystemCommands, OtherSynchronousCallsWaitWhileADialogIsOpen) {
  AnswerLog log;
  CommandInvocation picker{"pick_candidate_document", "{}", log.channel("picker")};
  CommandInvocation caps{"get_platform_capabilities", "{}", log.channel("caps")};
  dispatcher.dispatch(picker);
  dispatcher.dispatch(caps);
  ASSERT_TRUE(wait_until([&] { return platform.dialog_open(); }));
  EXPECT_TRUE(log.wait_for(0).empty());  // nothing answered while the dialog is open
  platform.answer_dialog(std::optional<fs::path>());
  auto entries = log.wait_for(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].tag, "picker");
  EXPECT_EQ(entries[1].tag, "caps");
}

}  // namespace
}  // namespace tovrin::desktop
