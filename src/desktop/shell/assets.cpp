#include "desktop/shell/assets.h"

#include <brotli/decode.h>

#include "common/base64.h"
#include "common/crypto.h"

namespace tovrin::desktop {
namespace {

// The digest's bytes from its hexadecimal form.
std::string hex_bytes(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

}  // namespace

std::optional<ServedAsset> load_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  // The page links its other files under /assets/, the layout the bridge
  // serves; the table keeps them by their bare names.
  if (path.starts_with("/assets/")) path.remove_prefix(7);
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (path != asset.path) continue;
    std::string body(asset.size, '\0');
    std::size_t decoded = asset.size;
    if (BrotliDecoderDecompress(
            asset.compressed_size, asset.compressed, &decoded, reinterpret_cast<uint8_t*>(body.data())
        ) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size)
      return std::nullopt;
    return ServedAsset{asset.media_type, std::move(body)};
  }
  return std::nullopt;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  constexpr std::string_view kOpen = "<script>";
  constexpr std::string_view kClose = "</script";
  std::vector<std::string> hashes;
  for (std::size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t end = html.find(kClose, at);
    if (end == std::string_view::npos) break;  // never ends: the parser runs nothing of it
    hashes.push_back("'sha256-" + base64::encode(hex_bytes(crypto::sha256_hex(html.substr(at, end - at)))) + "'");
    at = end;
  }
  return hashes;
}

}  // namespace tovrin::desktop
