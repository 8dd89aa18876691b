// The prompt every engine is given, and how the clients are found.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/cli_locate.h"
#include "connectors/connectors_testing.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/connectors/connector.h"

namespace tovrin::sidecar::connectors {
namespace {

// The instruction opens with the three lines every engine had, then holds
// the answer to the candidate's own context.
constexpr std::string_view kInstruction =
    "You are a live interview copilot. Return only a concise, first-person,\n"
    "natural answer the candidate can speak immediately. Be truthful, practical and\n"
    "non-bookish. Do not add headings, analysis or coaching around the answer.\n"
    "Speak as the candidate described in the candidate context. Use only the\n"
    "employers, projects, numbers and experiences that context gives; never invent\n"
    "any. When it holds nothing for a question about a past experience, say so\n"
    "briefly and answer with how you would approach it.";

TEST(ReasonerPrompt, EveryCombinationOfContexts) {
  EXPECT_EQ(SYSTEM_PROMPT, kInstruction);
  const std::string head(kInstruction);
  struct Case {
    const char* candidate;
    const char* recent;
    std::string expected;
  };
  const Case cases[] = {
      {"", "", head + "\n\nInterviewer question:\nWhy Rust?"},
      {"Ten years of C++.", "", head + "\n\nCandidate context:\nTen years of C++.\n\nInterviewer question:\nWhy Rust?"},
      {"", "Q: hi\nA: hello", head + "\n\nRecent conversation:\nQ: hi\nA: hello\n\nInterviewer question:\nWhy Rust?"},
      {"Ten years of C++.", "Q: hi\nA: hello",
       head + "\n\nCandidate context:\nTen years of C++.\n\nRecent conversation:\nQ: hi\nA: hello\n\n"
              "Interviewer question:\nWhy Rust?"},
  };
  for (const auto& c : cases) {
    ReasonerRequest request{"Why Rust?", c.recent, c.candidate, std::nullopt};
    EXPECT_EQ(request.prompt(), c.expected) << c.candidate << "|" << c.recent;
    // Engines with a place of their own for the instruction get it once.
    EXPECT_EQ(request.user_text(), c.expected.substr(head.size() + 2)) << c.candidate << "|" << c.recent;
  }
  // Contexts are taken as given: white space is content.
  ReasonerRequest spaced{"Q", " ", "", std::nullopt};
  EXPECT_EQ(spaced.prompt(), head + "\n\nRecent conversation:\n \n\nInterviewer question:\nQ");
}

class Locating : public ::testing::Test {
 protected:
  ::tovrin::testing::TempDir dir{"tovrin-locate"};

  std::filesystem::path make_file(const std::string& relative, mode_t mode) {
    auto path = dir.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  SearchEnvironment env(const std::string& path) const { return {path, (dir.path() / "home").string()}; }
};

TEST_F(Locating, SearchPathFirstThenInstallLocations) {
  const auto on_path = make_file("bin/claude", 0755);
  const auto in_home = make_file("home/.local/bin/claude", 0755);
  const auto locations = cli_install_locations("claude");
  const std::string bin = (dir.path() / "bin").string();
  const std::string empty_dir = (dir.path() / "nothing").string();

  EXPECT_EQ(locate_cli("claude", locations, env("/nonexistent:" + bin)), on_path);
  EXPECT_EQ(locate_cli("claude", locations, env(empty_dir)), in_home);
  EXPECT_EQ(locate_cli("claude", locations, {std::nullopt, (dir.path() / "home").string()}), in_home);
  // Without HOME the "~/" locations are skipped.
  EXPECT_NE(locate_cli("claude", locations, {empty_dir, std::nullopt}), in_home);
  EXPECT_EQ(require_cli("claude", locations, env(bin)).value(), on_path);
  EXPECT_EQ(find_cli_executable("claude", locations, env(bin)), on_path);
}

TEST_F(Locating, EmptyAndRelativeEntriesAndFilesNobodyMayRunAreSkipped) {
  // A "claude" in the working directory is reachable through an empty entry
  // and through "." — neither counts.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir.path() / "work");
  std::filesystem::current_path(dir.path() / "work");
  make_file("work/claude", 0755);
  make_file("bin/codex", 0644);     // not executable
  make_file("bin/claude/x", 0755);  // a directory named like the client
  const std::string bin = (dir.path() / "bin").string();
  const std::span<const std::string_view> none;

  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"claude", ""},  {"claude", ":"},    {"claude", "::" + bin + ":"},
      {"claude", "."}, {"claude", "work"}, {"codex", bin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locate_cli(c.name, none, env(c.path)), std::nullopt) << c.name << " PATH=" << c.path;
    auto required = require_cli(c.name, none, env(c.path));
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), std::string(c.name) + " CLI is not installed or executable");
    EXPECT_EQ(find_cli_executable(c.name, none, env(c.path)), std::filesystem::path(c.name));
  }
  std::filesystem::current_path(cwd);
}

TEST_F(Locating, InstallLocationsOfEachClient) {
  const auto codex = cli_install_locations("codex");
  ASSERT_EQ(codex.size(), 3u);
  EXPECT_EQ(codex[0], "/Applications/ChatGPT.app/Contents/Resources/codex");
  const auto claude = cli_install_locations("claude");
  ASSERT_EQ(claude.size(), 3u);
  EXPECT_EQ(claude[0], "~/.local/bin/claude");
  EXPECT_EQ(claude[1], "/opt/homebrew/bin/claude");
  EXPECT_EQ(claude[2], "/usr/local/bin/claude");
  EXPECT_TRUE(cli_install_locations("gemini").empty());

  // The engines' own lookup reads the process's PATH and HOME.
  testing::ScopedEnv scoped;
  scoped.set("PATH", (dir.path() / "empty").string());
  scoped.set("HOME", (dir.path() / "home").string());
  EXPECT_EQ(executable("claude", claude).error(), "claude CLI is not installed or executable");
  const auto in_home = make_file("home/.local/bin/claude", 0755);
  EXPECT_EQ(executable("claude", claude).value(), in_home);
}

}  // namespace
}  // namespace tovrin::sidecar::connectors
