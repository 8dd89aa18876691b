#pragma once
// The application configuration, fixed at build time: identity, the one
// window, the icons and the sidecar programs installed beside the desktop.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "desktop/shell/web_shell.h"

namespace tovrin::desktop {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string description;
  std::string program_name;
  std::string identifier;
  WindowConfig window;
  std::string development_url;
  std::vector<std::string> icons;
  std::vector<std::string> sidecars;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The window's icon compiled into the program: a PNG drawn at build time
// from the same SVG the installed icons come from.
std::span<const unsigned char> window_icon_png();

// Builds the configuration; fails only if a fixed text does not parse.
Result<AppConfig> build_app_config();

}  // namespace tovrin::desktop
