#include "desktop/app_config.h"

#include <algorithm>
#include <charconv>

#include "common/url.h"
#include "desktop/paths.h"

namespace tovrin::desktop {
namespace {

bool parse_number(std::string_view text, unsigned& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || !parse_number(text.substr(0, first), v.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(text.substr(second + 1), v.patch))
    return fail("invalid version: " + std::string(text));
  return v;
}

const std::array<unsigned char, 4096>& default_window_icon() {
  // Drawn once: a rounded teal square with a white "T".
  static const std::array<unsigned char, 4096> icon = [] {
    std::array<unsigned char, 4096> rgba{};
    constexpr int n = kWindowIconSize;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const int dx = std::max({0, 4 - x, x - (n - 5)});
        const int dy = std::max({0, 4 - y, y - (n - 5)});
        const bool inside = dx * dx + dy * dy <= 16;
        const bool bar = y >= 8 && y <= 11 && x >= 8 && x <= 23;
        const bool stem = x >= 14 && x <= 17 && y >= 8 && y <= 24;
        unsigned char* p = &rgba[static_cast<std::size_t>((y * n + x) * 4)];
        if (!inside) continue;  // transparent corners
        if (bar || stem) {
          p[0] = p[1] = p[2] = 255;
        } else {
          p[0] = 0x0f;
          p[1] = 0x76;
          p[2] = 0x6e;
        }
        p[3] = 255;
      }
    }
    return rgba;
  }();
  return icon;
}

Result<AppConfig> build_app_config() {
  AppConfig config;
  config.product_name = std::string(identity::kProductName);
  config.version = TRY(parse_semantic_version(identity::kAppVersion));
  config.description = "Tovrin local interview companion desktop host";
  config.program_name = "tovrin-desktop";
  config.identifier = kAppId;
  config.window = WindowConfig{};
  config.development_url = std::string(identity::kBridgeAddress) + "/";
  if (auto url = parse_url(config.development_url); !url) return fail("invalid development address: " + url.error());
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.sidecars = {"binaries/tovrin-bridge", "binaries/tovrin-worker", "binaries/tovrin-control",
                     "binaries/tovrin-transcriber", "binaries/tovrin-capture"};
  return config;
}

}  // namespace tovrin::desktop
