#include "common/models_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/scoped_env.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(ModelsFolder, TheVariableNamesItElseTheDataFolderHoldsIt) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;  // TOVRIN_MODELS_DIR, unset when none
    Result<fs::path> data;                // what finding the data folder gives
    Result<fs::path> expected;
    bool data_asked;
  };
  const fs::path data = "/home/someone/.local/share/org.tovrin.desktop";
  const Case cases[] = {
      {"unset", std::nullopt, data, data / "models", true},
      {"empty", "", data, data / "models", true},
      {"set", "/srv/models", data, fs::path("/srv/models"), false},
      // A run given the folder needs no data folder, nor a HOME to find one.
      {"set without a data folder", "/srv/models", fail("HOME is not set"), fs::path("/srv/models"), false},
      {"unset without a data folder", std::nullopt, fail("HOME is not set"), fail("HOME is not set"), true},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("TOVRIN_MODELS_DIR", c.variable);
    bool asked = false;
    const auto folder = models_folder([&] {
      asked = true;
      return c.data;
    });
    EXPECT_EQ(folder, c.expected) << c.name;
    EXPECT_EQ(asked, c.data_asked) << c.name;
  }
}

}  // namespace
}  // namespace tovrin
