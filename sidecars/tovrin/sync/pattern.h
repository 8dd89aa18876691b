#pragma once
// Unicode regular expressions (ICU) over UTF-8 text, compiled once: the
// patterns career texts are read with count white space and word boundaries
// as Unicode does, whatever the process locale.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::sidecar::sync {

class Pattern {
 public:
  // Throws std::logic_error for a pattern ICU refuses: patterns are constants.
  explicit Pattern(std::string_view source, bool case_insensitive = false);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern matches somewhere in `text`.
  bool search(std::string_view text) const;
  // Capture group `group` of the match of the whole text, if it matches.
  std::optional<std::string> full_match(std::string_view text, int group) const;
  // Capture group `group` of the last of the matches found left to right.
  std::optional<std::string> last_match(std::string_view text, int group) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tovrin::sidecar::sync
