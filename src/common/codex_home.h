#pragma once
// The Codex client puts its user's global instructions (AGENTS.md, or
// AGENTS.override.md, in its home folder) above every thread it runs, and no
// option of the client's turns that off. Those are the user's rules for a
// coding agent, not for an interview answer or the assistant's JSON.
//
// A view of the home folder without them: a private folder with a link to
// every other entry of the user's (config.toml, the sign-in, sessions, logs),
// so the client reads and writes all of those where it always does. The
// client runs with CODEX_HOME set to it.

#include <filesystem>
#include <optional>

namespace tovrin {

class CodexHomeView {
 public:
  // The view of the home the client would use here (CODEX_HOME, else
  // ~/.codex). None is made when there is nothing to leave out, or when the
  // folder could not be made (said in the log): the client then runs in the
  // user's home as it is.
  static CodexHomeView of_user_home();
  // The same for `home`, the view made below `parent`.
  static CodexHomeView of(const std::filesystem::path& home, const std::filesystem::path& parent);

  CodexHomeView() = default;
  CodexHomeView(CodexHomeView&& other) noexcept;
  CodexHomeView& operator=(CodexHomeView&& other) noexcept;
  CodexHomeView(const CodexHomeView&) = delete;
  CodexHomeView& operator=(const CodexHomeView&) = delete;
  // Removes the view; the links go, never what they point at.
  ~CodexHomeView();

  // CODEX_HOME for the client, when a view was made.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace tovrin
