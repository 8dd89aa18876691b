// Every program in bin/ asked for help the way a new user asks: from an empty
// folder, with its home and XDG folders fresh. Help is printed on standard
// output with status 0, and nothing appears anywhere the program can see;
// the capture helper, which takes only positional arguments, also refuses
// every other option before it creates anything.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/child.h"
#include "harness/temp_dir.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = fs::path(TOVRIN_BINARY_DIR) / "bin";

// Every program the build puts into bin/. A program added there without a
// row fails the first test below.
const std::vector<std::string> kPrograms = {"tovrin-bridge",        "tovrin-capture",     "tovrin-control",
                                            "tovrin-desktop",       "tovrin-transcriber", "tovrin-worker",
                                            "tovrin-document-text", "tovrin-reaper"};

// What scripts/run builds (the tovrin_programs target) is the product alone:
// the programs above and the receipt tool, never a test, benchmark or fuzz
// replay program a user never runs.
TEST(Programs, ARunBuildsTheProductAlone) {
  std::ifstream listed(fs::path(TOVRIN_BINARY_DIR) / "tovrin_programs.txt");
  ASSERT_TRUE(listed) << "the build lists the run's programs";
  std::string text((std::istreambuf_iterator<char>(listed)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::set<std::string> built;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    built.insert(text.substr(start, end - start));
    start = end + 1;
  }
  std::set<std::string> expected(kPrograms.begin(), kPrograms.end());
  expected.insert("tovrin-reconcile-receipts");
  EXPECT_EQ(built, expected);
}

// Every path below `root`, with a mark for folders.
std::set<std::string> everything_below(const fs::path& root) {
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    found.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  return found;
}

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::set<std::string> created;  // below the run's folder, beside the program itself
};

// Runs a link to the built program from <root>/bin, in the empty <root>/cwd,
// with HOME, the XDG folders and TMPDIR under <root> and no display, bus or
// owner to reach.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
  TempDir root("tovrin-help");
  TempDir output("tovrin-help-output");
  for (const char* folder : {"bin", "cwd", "home", "data", "config", "state", "cache", "runtime", "tmp"})
    fs::create_directory(root / folder);
  fs::permissions(root / "runtime", fs::perms::owner_all);
  const fs::path linked = root / "bin" / program;
  std::error_code error;
  fs::create_hard_link(kBin / program, linked, error);
  if (error) fs::copy_file(kBin / program, linked);
  const std::set<std::string> before = everything_below(root.path());

  std::vector<std::string> argv{
      "/bin/sh", "-c", "cd \"$1\" || exit 127; shift; exec \"$@\"", "sh", (root / "cwd").string(), linked.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const Environment environment = {
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_STATE_HOME", (root / "state").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"TMPDIR", (root / "tmp").string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", ""},
      {"PULSE_SERVER", ""},
      {"TOVRIN_OWNER_PID", ""},
      {"TOVRIN_SCREENSHOT_DIR", ""},
  };
  Child child(argv, ChildOptions{.environment = environment, .output_dir = output.path()});
  ProgramRun run;
  const auto exit = child.wait_for(60s);
  if (!exit) {
    child.kill_now();
    ADD_FAILURE() << program << " still runs after 60 s";
    return run;
  }
  run.status = exit->shell_status();
  run.out = child.out();
  run.err = child.err();
  const std::set<std::string> after = everything_below(root.path());
  std::set_difference(
      after.begin(), after.end(), before.begin(), before.end(), std::inserter(run.created, run.created.end())
  );
  return run;
}

std::string listed(const std::set<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) out += " " + path;
  return out.empty() ? " (none)" : out;
}

TEST(ProgramHelp, EveryProgramInBinHasARow) {
  std::set<std::string> built;
  for (const auto& entry : fs::directory_iterator(kBin))
    if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0)
      built.insert(entry.path().filename().string());
  EXPECT_EQ(built, std::set<std::string>(kPrograms.begin(), kPrograms.end()));
}

TEST(ProgramHelp, HelpPrintsTheUsageExitsWith0AndTouchesNothing) {
  for (const std::string& program : kPrograms) {
    for (const std::string flag : {"--help", "-h"}) {
      SCOPED_TRACE(program + " " + flag);
      const ProgramRun run = run_program(program, {flag});
      EXPECT_EQ(run.status, 0) << run.err;
      // The usage line names the program (CLI11 and ours alike).
      std::string lower = run.out;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(lower.find("usage: " + program), std::string::npos) << run.out;
      EXPECT_TRUE(run.created.empty()) << "created:" << listed(run.created);
    }
  }
}

TEST(ProgramHelp, TheCaptureHelperNamesItsArgumentsAndRefusesOptionsBeforeCreatingAnything) {
  const ProgramRun help = run_program("tovrin-capture", {"--help"});
  for (const char* part :
       {"SEGMENTS", "CONTROL", "OWNER", "default: runtime/segments", "default: capture-control beside SEGMENTS",
        "-h, --help"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  EXPECT_EQ(help.err, "");

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string refused;
  };
  const Row rows[] = {
      {"an unknown long option", {"--segments"}, "--segments"},
      {"an unknown short option", {"-x"}, "-x"},
      {"a lone dash", {"-"}, "-"},
      {"an option after a folder that would be made", {"segments", "-v"}, "-v"},
      {"a negative owner", {"segments", "control", "-5"}, "-5"},
      {"the first option decides", {"-x", "--help"}, "-x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = run_program("tovrin-capture", row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, help.out + "tovrin-capture: error: unknown option: " + row.refused + "\n");
    EXPECT_TRUE(run.created.empty()) << "created:" << listed(run.created);
  }
}

}  // namespace
}  // namespace tovrin::testing
