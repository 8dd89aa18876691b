#pragma once
// The fake Codex and Claude clients (fake_cli/fake_ai_cli.cpp) as tests use
// them: install a copy under the client's name into a folder of the test's
// own (put that folder first on PATH, or under a private HOME's
// ~/.local/bin), script it, then read what it was given.
//
//   testing::TempDir dir;
//   auto claude = testing::install_fake_cli(dir / "bin", "claude");
//   testing::write_fake_cli_script(claude, {{"stdout", "  an answer \n"}});
//   ... run the code under test with PATH=dir/bin ...
//   auto runs = testing::fake_cli_runs(claude);   // argv, stdin, pid, pgid, cwd

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::testing {

// Copies the built fake ("codex" or "claude") to `dir`/`name` (mode 0755,
// `dir` created when missing) and returns that path.
std::filesystem::path install_fake_cli(const std::filesystem::path& dir, std::string_view name);

// The script the installed copy plays from its next run on.
void write_fake_cli_script(const std::filesystem::path& installed, const nlohmann::json& script);

// One record per run so far, oldest first.
std::vector<nlohmann::json> fake_cli_runs(const std::filesystem::path& installed);

// Every line a fake Codex app server received: {"run": n, "message": ...}.
std::vector<nlohmann::json> fake_codex_received(const std::filesystem::path& installed);

// The pid of the sleeping child a run was told to leave, if one was.
std::optional<int> fake_cli_grandchild(const std::filesystem::path& installed);

// A helper a run detached (script "detached"): its pid and the run's.
struct FakeCliHelper {
  int pid = 0;
  int client = 0;
};

// The helpers its runs detached, oldest first.
std::vector<FakeCliHelper> fake_cli_detached(const std::filesystem::path& installed);

}  // namespace tovrin::testing
