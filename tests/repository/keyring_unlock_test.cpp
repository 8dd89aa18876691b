// The keyring of a run without a desktop session (scripts/private-keyring):
// a real GNOME Keyring in a private D-Bus session per run, its files kept
// between runs. A keyring that did not unlock is said so in plain words, by
// the script and by the repository, and is never read as a lost key.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/child.h"
#include "harness/temp_dir.h"
#include "repository/secret_store.h"

namespace tovrin::repository {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::Child;
using tovrin::testing::ChildOptions;
using tovrin::testing::Environment;
using tovrin::testing::TempDir;

struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

class PrivateKeyring : public ::testing::Test {
 protected:
  // One run: the script with this password ("" for none) around one
  // operation of the driver on the data folder.
  RunOutcome run(const std::string& password, const std::vector<std::string>& operation) {
    const fs::path output = dir_ / ("run-" + std::to_string(++runs_));
    fs::create_directories(output);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    const Environment environment{
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", (dir_ / "home" / "share").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"TOVRIN_KEYRING_PASSWORD", password},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"GNOME_KEYRING_CONTROL", ""},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
    // Standard input is no terminal, as when the script is started by a file
    // manager: it must never wait for a password.
    std::vector<std::string> argv = {
        "sh",
        "-c",
        "exec \"$@\" </dev/null",
        "sh",
        TOVRIN_SOURCE_DIR "/scripts/private-keyring",
        (dir_ / "data" / "keyring").string(),
        TOVRIN_OPERATION_DRIVER,
        (dir_ / "data").string()};
    argv.insert(argv.end(), operation.begin(), operation.end());
    Child child(argv, ChildOptions{.environment = environment, .output_dir = output});
    const auto exit = child.wait_for(std::chrono::minutes(3));
    RunOutcome outcome;
    if (exit) outcome.status = exit->shell_status();
    outcome.out = child.out();
    outcome.err = child.err();
    return outcome;
  }

  TempDir dir_{"tovrin-keyring"};
  int runs_ = 0;
};

std::string failed_with(std::string_view text) { return "error: " + std::string(text); }

TEST_F(PrivateKeyring, AKeyringThatDidNotUnlockIsSaidSoAndNeverReadAsALostKey) {
  const std::string no_password = "run: no keyring password";
  const std::string wrong_password = "run: the keyring did not unlock: the password is not the one it was set with";
  const std::string locked_unasked = "run: the keyring did not unlock (no password given)";
  const std::string no_keyring_yet = "run: there is no keyring yet";
  const struct {
    const char* name;
    std::string password;
    std::vector<std::string> operation;
    int status;
    std::vector<std::string> said;  // on standard error, each somewhere
    std::string out;                // the operation's answer when it worked
  } cases[] = {
      // A first run without a password: no keyring to keep a key in, said
      // before anything is saved, and a save says it in the same words.
      {"first run, no password: the check",
       "",
       {"check-keyring"},
       1,
       {no_password, no_keyring_yet, failed_with(kKeyringAbsentText)},
       ""},
      {"first run, no password: a save", "", {"save-records", "r", "2"}, 1, {failed_with(kKeyringAbsentText)}, ""},
      {"the password is set", "right horse", {"save-records", "r", "2"}, 0, {}, "2 saved"},
      {"a wrong password: the check",
       "wrong horse",
       {"check-keyring"},
       1,
       {wrong_password, failed_with(kKeyringLockedText)},
       ""},
      {"a wrong password: reading", "wrong horse", {"count-records", "goal"}, 1, {failed_with(kKeyringLockedText)}, ""},
      {"a wrong password: a save", "wrong horse", {"save-records", "w", "1"}, 1, {failed_with(kKeyringLockedText)}, ""},
      {"no password on a later run",
       "",
       {"count-records", "goal"},
       1,
       {no_password, locked_unasked, failed_with(kKeyringLockedText)},
       ""},
      // The key was kept as it was: the data reads again with the password.
      {"the right password again: the check", "right horse", {"check-keyring"}, 0, {}, "unlocked"},
      {"the right password again: reading", "right horse", {"count-records", "goal"}, 0, {}, "1 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome outcome = run(c.password, c.operation);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    for (const std::string& text : c.said) EXPECT_NE(outcome.err.find(text), std::string::npos) << outcome.err;
    if (c.status == 0) {
      EXPECT_EQ(outcome.err.find("run: the keyring did not unlock"), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.out.find(c.out + "\n"), std::string::npos) << outcome.out;
    }
    // Neither the store's own words nor a lost key ever reach the user.
    for (const char* jargon : {"default collection", "missing from the secure store", "secure-store item"})
      EXPECT_EQ(outcome.err.find(jargon), std::string::npos) << outcome.err;
  }
  // The keyring folder and the data folder the script made for it are
  // private from the first run.
  for (const fs::path& folder : {dir_ / "data", dir_ / "data" / "keyring"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

}  // namespace
}  // namespace tovrin::repository
