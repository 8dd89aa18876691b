#pragma once
// The system commands' platform seam on GTK.

#include "desktop/platform.h"
#include "desktop/shell/web_shell.h"

namespace tovrin::desktop {

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(WebShell& shell) : shell_(shell) {}

  bool has_main_window() override;
  Status set_keep_above(bool above) override;
  Status open_uri(const std::string& uri) override;
  void pick_file(const FileFilter& filter, std::function<void(PickResult)> done) override;

 private:
  WebShell& shell_;
};

// "pdf" -> "*.[pP][dD][fF]", so a filter matches any letter case.
std::string any_case_pattern(std::string_view extension);

}  // namespace tovrin::desktop
