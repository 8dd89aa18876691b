#include "common/codex_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "harness/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(CodexHomeView, LinksAllButTheGlobalInstructionsAndLeavesTheHomeAsItWas) {
  testing::TempDir dir{"tovrin-codex-home"};
  const fs::path home = dir / "home";
  fs::create_directories(home / "sessions");
  std::ofstream(home / "config.toml") << "model = \"gpt-5.4-mini\"\n";
  std::ofstream(home / "auth.json") << "{}";
  std::ofstream(home / "AGENTS.md") << "Always write tests first.\n";
  std::ofstream(home / "AGENTS.override.md") << "Never answer in prose.\n";
  fs::create_directories(dir / "runtime");

  fs::path made;
  {
    const CodexHomeView view = CodexHomeView::of(home, dir / "runtime");
    ASSERT_TRUE(view.path());
    made = *view.path();
    EXPECT_EQ(made.parent_path(), dir / "runtime");
    EXPECT_EQ(names_in(made), (std::set<std::string>{"auth.json", "config.toml", "sessions"}));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // What the client writes through a link lands in the user's own file.
    std::ofstream(made / "auth.json", std::ios::trunc) << R"({"refreshed":true})";
    std::ofstream(made / "sessions" / "one.jsonl") << "{}\n";
    EXPECT_EQ(read(made / "config.toml"), "model = \"gpt-5.4-mini\"\n");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read(home / "auth.json"), R"({"refreshed":true})");
  EXPECT_TRUE(fs::exists(home / "sessions" / "one.jsonl"));
  EXPECT_EQ(
      names_in(home), (std::set<std::string>{"AGENTS.md", "AGENTS.override.md", "auth.json", "config.toml", "sessions"})
  );
}

TEST(CodexHomeView, NoneWhenThereIsNothingToLeaveOut) {
  testing::TempDir dir{"tovrin-codex-home"};
  fs::create_directories(dir / "plain");
  std::ofstream(dir / "plain" / "config.toml") << "";
  std::ofstream(dir / "file") << "";
  for (const fs::path& home : {dir / "plain", dir / "missing", dir / "file"}) {
    SCOPED_TRACE(home.string());
    EXPECT_FALSE(CodexHomeView::of(home, dir.path()).path());
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file", "plain"}));
}

}  // namespace
}  // namespace tovrin
