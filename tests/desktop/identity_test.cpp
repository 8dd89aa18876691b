// The names, versions and addresses built from the application's identity,
// pinned byte for byte: users' stored secrets, folders, the bridge's peers and
// the page's policy all depend on them.
#include <gtest/gtest.h>

#include <string>

#include "common/identity.h"
#include "desktop/app_config.h"
#include "desktop/paths.h"
#include "desktop/shell/web_shell.h"
#include "repository/secret_store.h"

namespace tovrin::desktop {
namespace {

TEST(Identity, BuiltValuesKeepTheirBytes) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  const auto& v = config->version;
  const struct {
    const char* name;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"content security policy", std::string(content_security_policy()),
       "default-src 'self' tovrin:; script-src 'self' tovrin:; style-src 'self' tovrin: 'unsafe-inline'; "
       "img-src 'self' tovrin: data: blob: http://127.0.0.1:18765 http://localhost:18765; "
       "connect-src 'self' tovrin: http://127.0.0.1:18765 http://localhost:18765; "
       "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"bridge address", std::string(identity::kBridgeAddress), "http://127.0.0.1:18765"},
      {"managed browser endpoint", std::string(identity::kManagedBrowserEndpoint), "127.0.0.1:9222"},
      {"development address", config->development_url, "http://127.0.0.1:18765/"},
      {"version", std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), "1.0.0"},
      {"product name", config->product_name, "Tovrin"},
      {"identifier", config->identifier, "org.tovrin.desktop"},
      {"folder name", kAppId, "org.tovrin.desktop"},
      {"key items' service", std::string(repository::kApplicationIdentifier), "org.tovrin.desktop"},
      {"connector items' service", std::string(repository::kConnectorSecretService), "org.tovrin.desktop.connector"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
}  // namespace tovrin::desktop
