// The page runs the same vectors, so desktop and page keys stay identical.
#include "rules/duplicate_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json/reader.h"
#include "rules/match_text.h"

namespace tovrin::rules {
namespace {

json::Value load_vectors() {
  std::ifstream in(TOVRIN_SOURCE_DIR "/tests/vectors/duplicate-keys.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> vectors = json::parse(text.str());
  EXPECT_TRUE(vectors) << vectors.error();
  return vectors.value_or(json::Value::object());
}

TEST(DuplicateKeyVectors, NormalizeMatchText) {
  const json::Value vectors = load_vectors();
  ASSERT_GE(vectors.at("normalize").size(), 10u);
  for (const auto& v : vectors.at("normalize")) {
    const std::string input = v.at("input").get<std::string>();
    EXPECT_EQ(normalize_match_text(input), v.at("output").get<std::string>()) << "input: " << input;
  }
}

TEST(DuplicateKeyVectors, ApplicationDuplicateKey) {
  const json::Value vectors = load_vectors();
  ASSERT_GE(vectors.at("keys").size(), 15u);
  for (const auto& v : vectors.at("keys")) {
    EXPECT_EQ(
        application_duplicate_key(
            v.at("company").get<std::string>(), v.at("role").get<std::string>(),
            v.at("externalJobId").get<std::string>(), v.at("authoritativeUrl").get<std::string>()
        ),
        v.at("key").get<std::string>()
    ) << v.at("name").get<std::string>();
  }
}

// Bytes that are not UTF-8 cannot travel through the JSON vectors file; the
// normal form still treats each of them as a separator.
TEST(NormalizeMatchText, InvalidUtf8SeparatesWords) {
  EXPECT_EQ(
      normalize_match_text("Offer\xff"
                           "Letter\xc3"),
      "offer letter"
  );
}

}  // namespace
}  // namespace tovrin::rules
