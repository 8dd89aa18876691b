#include "desktop/app_config.h"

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
  config.sidecars = {
      "binaries/tovrin-bridge", "binaries/tovrin-worker", "binaries/tovrin-control", "binaries/tovrin-transcriber",
      "binaries/tovrin-capture"};
  return config;
}

}  // namespace tovrin::desktop
