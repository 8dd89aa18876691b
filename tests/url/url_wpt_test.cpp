// The web-platform-tests URL data: every row parsed without a base URL must
// fail when the row says so, and otherwise give its href and every getter.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common/url.h"

namespace tovrin {
namespace {

nlohmann::json load_rows() {
  std::ifstream in(TOVRIN_SHARED_DIR "/testdata/url/urltestdata.json");
  if (!in) return nlohmann::json::array();
  return nlohmann::json::parse(in);
}

// Rows this parser does not pass, each with the reason. Keep it empty if at
// all possible.
const std::map<std::string, std::string>& known_skips() {
  static const std::map<std::string, std::string> skips = {
      {"#x", "a fragment-only reference resolves against about:blank; parse_url takes absolute URLs only"},
      {"#x:y", "a fragment-only reference resolves against about:blank; parse_url takes absolute URLs only"},
  };
  return skips;
}

bool parsed_without_base(const nlohmann::json& row) {
  if (!row.is_object() || !row.contains("input")) return false;
  const auto& base = row.value("base", nlohmann::json());
  return base.is_null() || base == "about:blank";
}

TEST(UrlWpt, EveryRowWithoutBase) {
  nlohmann::json rows = load_rows();
  ASSERT_TRUE(rows.is_array() && !rows.empty()) << "cannot read urltestdata.json";
  int checked = 0, skipped = 0;
  for (const auto& row : rows) {
    if (!parsed_without_base(row)) continue;
    const std::string input = row["input"];
    if (known_skips().contains(input)) {
      ++skipped;
      continue;
    }
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    ++checked;
    auto url = parse_url(input);
    if (row.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), row["href"].get<std::string>());
    EXPECT_EQ(url->protocol(), row["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), row["username"].get<std::string>());
    EXPECT_EQ(url->password(), row["password"].get<std::string>());
    EXPECT_EQ(url->host(), row["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), row["hostname"].get<std::string>());
    EXPECT_EQ(url->port(), row["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), row["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), row["search"].get<std::string>());
    EXPECT_EQ(url->hash(), row["hash"].get<std::string>());
  }
  // Guards against the data silently shrinking or the filter going wrong.
  EXPECT_EQ(checked + skipped, 543);
}

// Each skipped row shows up as a skipped case carrying its input and reason.
class UrlWptSkipped : public testing::TestWithParam<std::pair<const std::string, std::string>> {};

TEST_P(UrlWptSkipped, Row) { GTEST_SKIP() << GetParam().first << ": " << GetParam().second; }

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UrlWptSkipped);
INSTANTIATE_TEST_SUITE_P(Known, UrlWptSkipped, testing::ValuesIn(known_skips().begin(), known_skips().end()));

}  // namespace
}  // namespace tovrin
