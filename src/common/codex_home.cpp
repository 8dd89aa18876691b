#include "common/codex_home.h"

#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "common/log.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The names the client reads its global instructions from.
constexpr std::array<std::string_view, 2> kLeftOut = {"AGENTS.md", "AGENTS.override.md"};

bool left_out(const fs::path& name) {
  for (std::string_view out : kLeftOut)
    if (name == out) return true;
  return false;
}

std::optional<fs::path> user_home() {
  if (const char* home = std::getenv("CODEX_HOME"); home && *home) return fs::path(home);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".codex";
  return std::nullopt;
}

fs::path runtime_parent() {
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime, ec))
    return runtime;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

}  // namespace

CodexHomeView CodexHomeView::of_user_home() {
  const auto home = user_home();
  if (!home) return {};
  return of(*home, runtime_parent());
}

CodexHomeView CodexHomeView::of(const fs::path& home, const fs::path& parent) {
  std::error_code ec;
  const fs::path source = fs::canonical(home, ec);
  if (ec || !fs::is_directory(source, ec)) return {};
  bool anything_left_out = false;
  for (std::string_view name : kLeftOut) anything_left_out = anything_left_out || fs::exists(source / name, ec);
  if (!anything_left_out) return {};

  // mkdtemp makes the folder 0700, as everything of the user's here is.
  std::string pattern = (parent / "tovrin-codex-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    log::warn("codex", "Codex runs with the user's AGENTS.md: no private home in " + parent.string());
    return {};
  }
  CodexHomeView view;
  view.path_ = fs::path(pattern);
  for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
    const fs::path name = entry.path().filename();
    if (left_out(name)) continue;
    std::error_code link_failed;
    fs::create_symlink(entry.path(), *view.path_ / name, link_failed);
    if (link_failed) {
      log::warn("codex", "Codex runs with the user's AGENTS.md: " + link_failed.message() + " [" + name.string() + "]");
      return {};
    }
  }
  if (ec) {
    log::warn("codex", "Codex runs with the user's AGENTS.md: " + ec.message() + " [" + source.string() + "]");
    return {};
  }
  return view;
}

CodexHomeView::CodexHomeView(CodexHomeView&& other) noexcept : path_(std::move(other.path_)) { other.path_.reset(); }

CodexHomeView& CodexHomeView::operator=(CodexHomeView&& other) noexcept {
  if (this != &other) {
    CodexHomeView old(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.reset();
  }
  return *this;
}

CodexHomeView::~CodexHomeView() {
  if (!path_) return;
  // remove_all removes a link itself, never follows it into the user's home.
  std::error_code ignored;
  fs::remove_all(*path_, ignored);
}

}  // namespace tovrin
