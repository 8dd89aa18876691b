// Differential test against Node's URL (WHATWG) over generated inputs that mix
// the tricky parts: letter case, IPv4 in every radix, IPv6, percent escapes,
// IDNA, backslashes, dot segments and odd ports. Node runs once for all of
// them, as a bounded child reading the inputs on stdin.
//
// Left out, because Node 20's parser disagrees with the standard there: "^"
// in paths and a space before "?"/"#" in an opaque path (rules changed after
// it was cut; the web-platform-tests data covers them), dot segments that
// shorten an empty path ("sc://h/.." must keep "/"), a first file path
// segment like "a:b" that is no drive letter, and right-to-left labels that
// break the Bidi rule (url_test pins all of these to the standard).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/bounded_worker.h"
#include "common/url.h"

namespace tovrin {
namespace {

const std::vector<std::string> kSchemes = {"http", "HTTPS", "hTtP", "ws",         "WSS",
                                           "ftp",  "file",  "sc",   "foo+bar.-1", "Mailto"};
const std::vector<std::string> kSeparators = {"://", ":/", ":", ":\\\\", ":///", ":/\\", "://\\/"};
const std::vector<std::string> kUserinfo = {"",        "",  "",     "user@", "us er:pa%41ss@",
                                            "ab:c:d@", "@", "a@b@", ":@",    "j\xC3\xB6rg:p@"};
const std::vector<std::string> kHosts = {
    "example.com",
    "EXAMPLE.Com",
    "ex%41mple.com",
    "0x7f.1",
    "127.1",
    "0177.0.0.1",
    "4294967295",
    "4294967296",
    "1.2.3.4.",
    "1.2.3.4.5",
    "0x100000000",
    "09.1",
    "1.0x",
    "0x.0X.0",
    "[::1]",
    "[2001:DB8:0:0:0:0:0:1]",
    "[::ffff:192.168.0.1]",
    "[1:2:3:4:5:6:7:8]",
    "[::]",
    "[1::]",
    "[1:0:0:2::3]",
    "[0:0:1:0:0:0:0:0]",
    "[1:2::3:4:5:6:7:8]",
    "[::1.2.3]",
    "[fe80::1%25eth0]",
    "b\xC3\xBC"
    "cher.de",
    "xn--bcher-kva.de",
    "\xEF\xBC\xA5\xEF\xBC\xB8.com",
    "fa\xC3\x9F.de",
    "a\xE2\x80\x8D"
    "b.com",
    "exa mple",
    "ex%00ample",
    "%zz",
    "a..b",
    "",
    "\xE4\xBE\x8B\xE3\x81\x88.jp",
    "host_name",
    "x%2Ey",
    "M\xC3\x9CNCHEN.de",
    "xn--abc",
    "a.b.c.1",
    "a.0x1g",
    "%F0%9F%98%80.com",
    "localhost",
    "LOCALHOST",
    "[::1",
    "h\\t"};
const std::vector<std::string> kPorts = {"",     "",        "",       ":",      ":0",  ":80",
                                         ":443", ":008080", ":65535", ":65536", ":9x", ":21"};
const std::vector<std::string> kPaths = {
    "",
    "/",
    "/a/b/../c",
    "/a/./b/%2e/c/%2E%2e/d",
    "\\a\\b",
    "/a b/\"q\"/<x>{y}",
    "/%41%zz/\xC3\xA9",
    "//double//",
    "/x/..",
    "/a/..%2F",
    "/C|/x",
    "/c:/x/../..",
    "/./",
    "/v/%2e%2E/x",
    "/v/w/.%2e/y/..",
    "/a`b",
    "/~user/$&'()*+,;=:@"};
const std::vector<std::string> kQueries = {"", "", "?", "?a=b c'&d", "?\xC3\xA9<>\"", "?q=%20%zz"};
const std::vector<std::string> kFragments = {"", "", "#", "#frag `x`", "#a#b", "#\xC3\xA9 <>\""};

// A small deterministic generator so that failures reproduce.
struct Lcg {
  std::uint64_t state;
  std::size_t pick(std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % n);
  }
};

std::vector<std::string> generate_inputs() {
  std::set<std::string> seen;
  std::vector<std::string> inputs;
  auto add = [&](std::string s) {
    if (s.find('^') != std::string::npos || s.find(" ?") != std::string::npos || s.find(" #") != std::string::npos)
      return;
    if (seen.insert(s).second) inputs.push_back(std::move(s));
  };
  // Every host with a plain frame, then random mixtures of all parts.
  for (const auto& host : kHosts) {
    add("http://" + host + "/");
    add("sc://" + host + "/");
  }
  Lcg rng{20240611};
  const auto& lists = {&kSchemes, &kSeparators, &kUserinfo, &kHosts, &kPorts, &kPaths, &kQueries, &kFragments};
  while (inputs.size() < 500) {
    std::string s;
    for (const auto* list : lists) s += (*list)[rng.pick(list->size())];
    if (rng.pick(8) == 0) s = " \t" + s + "\n ";
    add(std::move(s));
  }
  return inputs;
}

std::optional<std::filesystem::path> find_node() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return std::nullopt;
}

TEST(UrlNode, AgreesWithNodeOnGeneratedInputs) {
  auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not on PATH";
  const std::vector<std::string> inputs = generate_inputs();
  proc::Command command;
  command.program = *node;
  command.args = {TOVRIN_SOURCE_DIR "/tests/url/node_url.js"};
  auto run = run_bounded_worker(std::move(command), 240, "node URL oracle", nlohmann::json(inputs).dump());
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->status.to_string() << ": " << run->stderr_bytes;
  const nlohmann::json answers = nlohmann::json::parse(run->stdout_bytes);
  ASSERT_EQ(answers.size(), inputs.size());

  int parsed = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input: " + nlohmann::json(inputs[i]).dump());
    const auto& expected = answers[i];
    auto url = parse_url(inputs[i]);
    if (expected.is_null()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error() << "; node: " << expected["href"];
    ++parsed;
    EXPECT_EQ(url->href(), expected["href"].get<std::string>());
    EXPECT_EQ(url->protocol(), expected["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), expected["username"].get<std::string>());
    EXPECT_EQ(url->password(), expected["password"].get<std::string>());
    EXPECT_EQ(url->host(), expected["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), expected["hostname"].get<std::string>());
    EXPECT_EQ(url->port(), expected["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), expected["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), expected["search"].get<std::string>());
    EXPECT_EQ(url->hash(), expected["hash"].get<std::string>());
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(parsed, 100);
  EXPECT_LT(parsed, static_cast<int>(inputs.size()) - 100);
}

}  // namespace
}  // namespace tovrin
