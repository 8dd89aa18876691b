#include "desktop/shell/assets.h"

#include <brotli/decode.h>

namespace tovrin::desktop {

std::optional<ServedAsset> load_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  // The page links its other files under /assets/, the layout the bridge
  // serves; the table keeps them by their bare names.
  if (path.starts_with("/assets/")) path.remove_prefix(7);
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (path != asset.path) continue;
    std::string body(asset.size, '\0');
    std::size_t decoded = asset.size;
    if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                reinterpret_cast<uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size)
      return std::nullopt;
    return ServedAsset{asset.media_type, std::move(body)};
  }
  return std::nullopt;
}

}  // namespace tovrin::desktop
