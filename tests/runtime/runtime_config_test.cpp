#include "runtime/runtime_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/json/reader.h"

namespace tovrin::runtime {
namespace {

// A valid configuration with some members replaced (a value of "" leaves the
// member out), written as JSON text in key order.
std::string config_text(std::map<std::string, std::string> changes = {}) {
  std::map<std::string, std::string> members = {
      {"capture", R"("none")"},
      {"reasoner", R"("none")"},
      {"model", "null"},
      {"baseUrl", "null"},
      {"whisperModel", R"("base.en")"},
      {"browserControl", "false"},
      {"cdpUrl", R"("http://127.0.0.1:9222")"},
      {"microphoneDevice", R"("")"},
      {"systemDevice", R"("")"},
  };
  for (auto& [key, value] : changes) members[key] = value;
  std::string text = "{";
  for (auto& [key, value] : members) {
    if (value.empty()) continue;
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + value;
  }
  return text + "}";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(RuntimeConfig, EachRuleAtItsBoundary) {
  const std::string ok;  // accepted
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    std::string message;
  } cases[] = {
      {"missing capture",
       {{"capture", ""}},
       "Invalid runtime configuration: missing field `capture` at line 1 column 168"},
      {"wrong type",
       {{"browserControl", R"("yes")"}},
       "Invalid runtime configuration: invalid type: string \"yes\", expected a boolean at line 1 column 38"},
      {"capture in another case", {{"capture", R"("MacOS")"}}, "Unsupported capture adapter"},
      {"device of 256 bytes", {{"systemDevice", quoted(std::string(256, 'd'))}}, ok},
      {"device of 257 bytes, capture off",
       {{"systemDevice", quoted(std::string(257, 'd'))}},
       "Capture device name is too long"},
      {"microphone of 257 bytes",
       {{"microphoneDevice", quoted(std::string(257, 'd'))}, {"reasoner", R"("x")"}},
       "Capture device name is too long"},
      {"unknown reasoner", {{"reasoner", R"("gpt")"}}, "Unsupported reasoner connector"},
      {"whisper model of 64 bytes", {{"whisperModel", quoted(std::string(64, 'w'))}}, ok},
      {"whisper model of 65 bytes", {{"whisperModel", quoted(std::string(65, 'w'))}}, "Model name is too long"},
      {"model of 128 bytes", {{"model", quoted(std::string(128, 'm'))}}, ok},
      {"model of 129 bytes", {{"model", quoted(std::string(129, 'm'))}}, "Model name is too long"},
      {"session with a slash", {{"sessionId", R"("a/b")"}}, "Runtime session identifier is invalid"},
      {"empty session", {{"sessionId", R"("")"}}, "Runtime session identifier is invalid"},
      {"session of 128 bytes", {{"sessionId", quoted(std::string(128, 's'))}}, ok},
      {"session of 129 bytes", {{"sessionId", quoted(std::string(129, 's'))}}, "Runtime session identifier is invalid"},
      {"openai without a base URL",
       {{"reasoner", R"("openai")"}, {"model", R"("m")"}},
       "OpenAI-compatible mode requires an http(s) base URL"},
      {"openai with an ftp base URL",
       {{"reasoner", R"("openai")"}, {"baseUrl", R"("ftp://127.0.0.1:1")"}},
       "OpenAI-compatible mode requires an http(s) base URL"},
      {"openai on plain HTTP to localhost",
       {{"reasoner", R"("openai")"}, {"baseUrl", R"("http://localhost:1")"}, {"model", R"("m")"}},
       "API endpoint must use HTTPS or loopback HTTP"},
      {"openai with a user name after the loopback prefix",
       {{"reasoner", R"("openai")"}, {"baseUrl", R"("http://127.0.0.1:@evil.example/")"}, {"model", R"("m")"}},
       "API endpoint must use HTTPS or loopback HTTP"},
      {"openai with an empty model",
       {{"reasoner", R"("openai")"}, {"baseUrl", R"("https://api.example/v1")"}, {"model", R"("")"}},
       "OpenAI-compatible mode requires a model"},
      {"openai on loopback HTTP",
       {{"reasoner", R"("openai")"}, {"baseUrl", R"("http://127.0.0.1:8080/v1")"}, {"model", R"("m")"}},
       ok},
      {"browser control on localhost",
       {{"browserControl", "true"}, {"cdpUrl", R"("http://localhost:9222")"}},
       "Browser control is restricted to a loopback Chrome CDP endpoint"},
      {"the same URL without browser control", {{"cdpUrl", R"("http://localhost:9222")"}}, ok},
      {"browser control with the prefix bypass",
       {{"browserControl", "true"}, {"cdpUrl", R"("http://127.0.0.1:@evil.example/")"}},
       "Browser control is restricted to a loopback Chrome CDP endpoint"},
      {"browser control on loopback", {{"browserControl", "true"}}, ok},
      {"an unknown key", {{"extra", "[1,2]"}}, ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_runtime_config_text(config_text(c.changes));
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.message);
    }
  }
}

TEST(RuntimeConfig, FormsOfTheArgument) {
  auto parsed = [](std::string_view text) { return *json::parse(text); };
  // Ten values in order; the session is then given.
  auto array = read_runtime_config(
      parsed(R"(["ffmpeg","openai","s-1","gpt",null,"tiny",true,"http://127.0.0.1:9222","mic","sys"])")
  );
  ASSERT_FALSE(array) << "openai without a base URL";
  EXPECT_EQ(array.error(), "OpenAI-compatible mode requires an http(s) base URL");
  array = read_runtime_config(
      parsed(R"(["ffmpeg","openai","s-1","gpt","https://a.example","tiny",true,"http://127.0.0.1:9222","mic","sys"])")
  );
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->session_id, "s-1");
  EXPECT_EQ(array->base_url, "https://a.example");
  EXPECT_EQ(array->system_device, "sys");

  auto object = read_runtime_config(parsed(config_text()));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->session_id, "default");
  EXPECT_FALSE(object->model);

  auto repeated = read_runtime_config_text(R"({"capture":"none","capture":"none"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().rfind("Invalid runtime configuration: duplicate field `capture`", 0), 0u)
      << repeated.error();

  auto null = read_runtime_config(parsed("null"));
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error(), "Invalid runtime configuration: invalid type: null, expected struct RuntimeConfig");
}

}  // namespace
}  // namespace tovrin::runtime
