// The names, versions and addresses built from the application's identity,
// pinned byte for byte: users' stored secrets, folders, the bridge's peers and
// the page's policy all depend on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/identity.h"
#include "desktop/app_config.h"
#include "desktop/paths.h"
#include "desktop/shell/assets.h"
#include "desktop/shell/web_shell.h"
#include "repository/secret_store.h"

namespace tovrin::desktop {
namespace {

// The policy's hash source of a script text, worked out here on its own.
std::string hash_source(std::string_view script) {
  const std::string hex = crypto::sha256_hex(script);
  std::string digest;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return "'sha256-" + base64::encode(digest) + "'";
}

// The one script the embedded page holds inline, as the page's build wrote it.
std::string embedded_page_script() {
  auto page = load_asset("/index.html");
  if (!page) return {};
  const std::string& html = page->body;
  const std::size_t open = html.find("<script>");
  if (open == std::string::npos || html.find("<script>", open + 1) != std::string::npos) return {};
  const std::size_t start = open + 8;
  return html.substr(start, html.find("</script>", start) - start);
}

TEST(Identity, BuiltValuesKeepTheirBytes) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  const auto& v = config->version;
  // The page's script is inline; the policy allows exactly its text.
  const std::string page_script = embedded_page_script();
  EXPECT_NE(page_script.find("__TOVRIN__"), std::string::npos) << "the embedded page holds no script of the page";
  const struct {
    const char* name;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"content security policy", std::string(content_security_policy()),
       "default-src 'self' tovrin:; script-src 'self' tovrin: " + hash_source(page_script) +
           "; style-src 'self' tovrin: 'unsafe-inline'; "
           "img-src 'self' tovrin: data: blob: http://127.0.0.1:18765 http://localhost:18765; "
           "connect-src 'self' tovrin: http://127.0.0.1:18765 http://localhost:18765; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"bridge address", std::string(identity::kBridgeAddress), "http://127.0.0.1:18765"},
      {"managed browser endpoint", std::string(identity::kManagedBrowserEndpoint), "127.0.0.1:9222"},
      {"managed browser address", std::string(identity::kManagedBrowserAddress), "http://127.0.0.1:9222"},
      {"development address", config->development_url, "http://127.0.0.1:18765/"},
      {"version", std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), "1.0.0"},
      {"product name", config->product_name, "Tovrin"},
      {"identifier", config->identifier, "org.tovrin.desktop"},
      {"folder name", kAppId, "org.tovrin.desktop"},
      {"key items' service", std::string(repository::kAppIdentifier), "org.tovrin.desktop"},
      {"connector items' service", std::string(repository::kConnectorSecretService), "org.tovrin.desktop.connector"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Hash sources against digests worked out by `openssl dgst -sha256 -binary | base64`.
TEST(InlineScriptHashes, HashExactlyTheTextOfEachBareScriptElement) {
  const struct {
    const char* name;
    std::string_view html;
    std::vector<std::string> hashes;
  } cases[] = {
      {"no script", "<!doctype html><p>text</p>", {}},
      {"one script",
       "<body><script>alert(1)</script></body>",
       {"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}},
      {"an empty script", "<script></script>", {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}},
      {"a file's script is not inline", "<script src=\"/assets/app.js\"></script><script defer src=x></script>", {}},
      {"two, in page order",
       "<script></script><p>a</p><script>alert(1)</script>",
       {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
        "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}},
      // "</b>" does not end a script; only "</script" does.
      {"markup inside the script", "<script>a</b></script>", {"'sha256-kzTDa9WeUY4Ouv3ecH6gMgxOGLGxRKhzpgyaEji+B60='"}},
      {"never closed", "<script>alert(1)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script_hashes(c.html), c.hashes) << c.name;
}

}  // namespace
}  // namespace tovrin::desktop

namespace tovrin::desktop {
namespace {

// The window's icon is the installed icon's drawing, compiled in: a PNG the
// toolkit decodes, square, with the drawing's colours where the SVG puts them.
TEST(WindowIcon, IsTheApplicationsDrawingAsAPng) {
  const std::span<const unsigned char> png = window_icon_png();
  ASSERT_GT(png.size(), 8u);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(icon, nullptr);
  const int size = gdk_pixbuf_get_width(icon);
  EXPECT_EQ(size, 128);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  const guchar* pixels = gdk_pixbuf_get_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * 4;
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
    return std::string(text);
  };
  // In a 32-unit drawing: the teal ground, the white bar and stem of the
  // "T", and corners left transparent by the rounding.
  const int unit = size / 32;
  EXPECT_EQ(at(2 * unit, 16 * unit), "0f766eff");
  EXPECT_EQ(at(10 * unit, 10 * unit), "ffffffff");
  EXPECT_EQ(at(16 * unit, 20 * unit), "ffffffff");
  EXPECT_EQ(at(0, 0).substr(6), "00");
  g_object_unref(loader);
}

}  // namespace
}  // namespace tovrin::desktop
