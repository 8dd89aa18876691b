#pragma once
// What the system commands need of the window shell. The GTK shell
// implements it; tests use a fake.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tovrin::desktop {

struct FileFilter {
  std::string name;                     // "Career documents"
  std::vector<std::string> extensions;  // without the dot
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual bool has_main_window() = 0;
  // Keep the main window above all others, or stop doing so.
  virtual Status set_keep_above(bool above) = 0;
  // Opens a URL with the user's default handler; does not wait for it.
  virtual Status open_uri(const std::string& uri) = 0;

  // The chosen item of a modal open-file dialog: a local path, nothing when
  // cancelled, or a failure when the item is not a local file.
  using PickResult = Result<std::optional<std::filesystem::path>>;
  // Shows the dialog without blocking; `done` runs on the main thread once
  // it closes.
  virtual void pick_file(const FileFilter& filter, std::function<void(PickResult)> done) = 0;
};

}  // namespace tovrin::desktop
