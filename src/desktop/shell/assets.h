#pragma once
// The page's built files, embedded Brotli-compressed in the executable and
// decompressed when the web view asks for them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::desktop {

struct EmbeddedAsset {
  const char* path;        // "/index.html"
  const char* media_type;  // "text/html; charset=utf-8"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // bytes served
};

std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string media_type;
  std::string body;
};

// The asset at an exact path ("/" means "/index.html"), decompressed; nothing
// for an unknown path or a corrupt table entry.
std::optional<ServedAsset> load_asset(std::string_view path);

// The policy's hash sources ("'sha256-<base64>'") of a page's inline scripts,
// in page order: the text of every element opened by exactly "<script>" up to
// the next "</script". The page's build writes its script that way and
// refuses one holding "<script", "</script", "<!--" or a CR, so this text is
// exactly what the HTML parser hands the script engine.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace tovrin::desktop
