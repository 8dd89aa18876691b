#pragma once
// The page's built files, embedded Brotli-compressed in the executable and
// decompressed when the web view asks for them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace tovrin::desktop
