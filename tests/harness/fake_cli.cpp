#include "harness/fake_cli.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace tovrin::testing {
namespace {

std::filesystem::path beside(const std::filesystem::path& installed, const std::string& suffix) {
  return installed.parent_path() / (installed.filename().string() + suffix);
}

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace

std::filesystem::path install_fake_cli(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path built;
  if (name == "codex")
    built = TOVRIN_FAKE_CODEX;
  else if (name == "claude")
    built = TOVRIN_FAKE_CLAUDE;
  else
    throw std::invalid_argument("no fake for " + std::string(name));
  std::filesystem::create_directories(dir);
  const auto target = dir / name;
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec
  );
  return target;
}

void write_fake_cli_script(const std::filesystem::path& installed, const nlohmann::json& script) {
  std::ofstream(beside(installed, ".script.json")) << script.dump();
}

std::vector<nlohmann::json> fake_cli_runs(const std::filesystem::path& installed) {
  return read_lines(beside(installed, ".runs.jsonl"));
}

std::vector<nlohmann::json> fake_codex_received(const std::filesystem::path& installed) {
  return read_lines(beside(installed, ".received.jsonl"));
}

std::optional<int> fake_cli_grandchild(const std::filesystem::path& installed) {
  std::ifstream in(beside(installed, ".grandchild"));
  int pid = 0;
  if (!(in >> pid)) return std::nullopt;
  return pid;
}

std::vector<FakeCliHelper> fake_cli_detached(const std::filesystem::path& installed) {
  std::vector<FakeCliHelper> helpers;
  for (const auto& line : read_lines(beside(installed, ".detached")))
    helpers.push_back({line["pid"].get<int>(), line["client"].get<int>()});
  return helpers;
}

}  // namespace tovrin::testing
