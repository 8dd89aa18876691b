// The dispatch harness's stand-ins through the real dispatcher: a misshapen
// call is refused with the desktop's own message before anything scripted is
// used, and a well-formed one answers what the test scripted, in order.
#include "harness/stand_ins.h"

#include <gtest/gtest.h>

#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/headless_platform.h"

namespace tovrin::desktop {
namespace {

using testing::ArgKind;
using testing::Script;

// Commands whose bodies have not landed, declared the way the harness's own
// stand-ins are, so these checks hold whichever bodies are routed by now.
const testing::StandIn kComing{
    "coming_command",
    false,
    {{"connectorId", ArgKind::text}, {"days", ArgKind::u8}, {"ai", ArgKind::text}},
    "Coming work"};
const testing::StandIn kComingWithRepository{"coming_repository_command", true, {{"migrationId", ArgKind::text}}, ""};

class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& spec : testing::stand_ins()) {
      ASSERT_FALSE(dispatcher.find(spec.name)) << spec.name << " has a body: delete its stand-in";
      dispatcher.add(testing::stand_in_row(spec, script));
    }
    dispatcher.add(testing::stand_in_row(kComing, script));
    dispatcher.add(testing::stand_in_row(kComingWithRepository, script));
  }

  testing::HeadlessPlatform platform;
  Services services{platform};
  Script script;
  Dispatcher dispatcher = command_table(services);
};

TEST_F(StandIns, RefuseMisshapenCallsLikeTheDesktop) {
  const struct {
    const char* name;
    const char* args;
    std::string expected;
  } cases[] = {
      {"coming_command", R"({"connectorId":"c","days":256,"ai":"x"})",
       "invalid args `days` for command `coming_command`: invalid value: integer `256`, expected u8"},
      {"coming_command", R"({"connectorId":"c","days":7,"ai":true})",
       "invalid args `ai` for command `coming_command`: invalid type: boolean `true`, expected a string"},
      {"coming_command", R"({"connectorId":"c","days":7})",
       "invalid args `ai` for command `coming_command`: command coming_command missing required key ai"},
      {"coming_repository_command", "{}",
       "state not managed for field `repository` on command `coming_repository_command`. You must call "
       "`.manage()` before using this command"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(dispatcher, c.name, c.args), Delivered({false, c.expected})) << c.args;
  EXPECT_TRUE(script.calls().empty());
}

TEST_F(StandIns, AnswerWhatTheTestScriptedInOrder) {
  const std::string args = R"({"connectorId":"c","days":7,"ai":"codex"})";
  EXPECT_EQ(call(dispatcher, "coming_command", args), Delivered({false, "no answer scripted for coming_command"}));
  script.push_answer("coming_command", {true, R"({"answer":[1]})"}, false);
  script.push_answer("coming_command", {true, R"({"answer":[]})"}, true);
  script.push_answer("coming_command", {false, "Coming work failed"}, false);
  EXPECT_EQ(call(dispatcher, "coming_command", args), Delivered({true, R"({"answer":[1]})"}));
  EXPECT_EQ(call(dispatcher, "coming_command", args), Delivered({false, "Coming work failed"}));
  EXPECT_EQ(call(dispatcher, "coming_command", args), Delivered({true, R"({"answer":[]})"}));
  EXPECT_EQ(call(dispatcher, "coming_command", args), Delivered({true, R"({"answer":[]})"}));
}

TEST_F(StandIns, AsynchronousStandInsRunOnWorkersUnderTheirLabel) {
  const CommandRow* row = dispatcher.find("coming_command");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->asynchronous());
  EXPECT_EQ(row->worker_label, "Coming work");
  EXPECT_FALSE(dispatcher.find("coming_repository_command")->asynchronous());
}

// The harness lets a page test script a routed browser step: the real
// arguments and pre-checks still run, then the scripted answer stands in for
// the control program; with nothing scripted the body runs.
TEST(ScriptableRows, AnswerTheScriptAfterTheRealChecks) {
  testing::HeadlessPlatform platform;
  Services services{platform};
  Script script;
  std::vector<CommandRow> rows;
  for (CommandRow& row : command_rows()) rows.push_back(testing::scriptable_row(std::move(row), script));
  Dispatcher dispatcher(std::move(rows), services);
  script.push_answer("focus_application_handoff", {true, R"({"found":true})"}, false);
  EXPECT_EQ(
      call(dispatcher, "focus_application_handoff", R"({"targetId":" ","cdpUrl":"u"})"),
      Delivered({false, "A valid application target ID is required"})
  );
  EXPECT_EQ(
      call(dispatcher, "focus_application_handoff", R"({"targetId":7,"cdpUrl":"u"})"),
      Delivered(
          {false,
           "invalid args `targetId` for command `focus_application_handoff`: invalid type: "
           "integer `7`, expected a string"}
      )
  );
  EXPECT_EQ(
      call(dispatcher, "focus_application_handoff", R"({"targetId":"t","cdpUrl":"u"})"),
      Delivered({true, R"({"found":true})"})
  );
  EXPECT_EQ(
      call(dispatcher, "focus_application_handoff", R"({"targetId":"t","cdpUrl":"http://10.1.2.3:9222"})"),
      Delivered({false, "browser connector is restricted to a loopback endpoint"})
  );
}

TEST(ScriptedFailures, RejectTheNextCallsOnly) {
  Script script;
  script.fail_next("list_records", 2, "database is locked");
  EXPECT_EQ(script.take_failure("list_records"), "database is locked");
  EXPECT_EQ(script.take_failure("list_records"), "database is locked");
  EXPECT_EQ(script.take_failure("list_records"), std::nullopt);
  EXPECT_EQ(script.take_failure("get_settings"), std::nullopt);
  script.fail_next("get_settings", 3, "x");
  script.fail_next("get_settings", 0, "");
  EXPECT_EQ(script.take_failure("get_settings"), std::nullopt);
}

}  // namespace
}  // namespace tovrin::desktop
