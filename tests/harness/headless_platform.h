#pragma once
// A platform with no window system behind it, for running the real command
// table in tests: nothing opens, and every file dialog is cancelled.

#include <filesystem>
#include <functional>
#include <optional>

#include "desktop/platform.h"

namespace tovrin::testing {

class HeadlessPlatform final : public desktop::Platform {
 public:
  explicit HeadlessPlatform(bool has_window = true) : has_window_(has_window) {}
  bool has_main_window() override { return has_window_; }
  Status set_keep_above(bool) override { return {}; }
  Status open_uri(const std::string&) override { return {}; }
  void pick_file(const desktop::FileFilter&, std::function<void(PickResult)> done) override {
    done(std::optional<std::filesystem::path>());
  }

 private:
  bool has_window_;
};

}  // namespace tovrin::testing
