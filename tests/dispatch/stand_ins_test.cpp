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

using testing::Script;

class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& spec : testing::stand_ins()) {
      ASSERT_FALSE(dispatcher.find(spec.name)) << spec.name << " has a body: delete its stand-in";
      dispatcher.add(testing::stand_in_row(spec, script));
    }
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
      {"ask_career_ai", R"({"connectorId":"c","question":5})",
       "invalid args `question` for command `ask_career_ai`: invalid type: integer `5`, expected a string"},
      {"set_connector_secret", R"({"id":"c"})",
       "invalid args `secret` for command `set_connector_secret`: command set_connector_secret missing required key "
       "secret"},
      {"test_connector", R"({"id":"c","connectorType":["gmail"]})",
       "invalid args `connectorType` for command `test_connector`: invalid type: sequence, expected a string"},
      {"open_connector_login", R"({"connectorType":"gmail"})",
       "invalid args `reference` for command `open_connector_login`: command open_connector_login missing "
       "required key reference"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(dispatcher, c.name, c.args), Delivered({false, c.expected})) << c.args;
  EXPECT_TRUE(script.calls().empty());
}

TEST_F(StandIns, AnswerWhatTheTestScriptedInOrder) {
  const std::string args = R"({"connectorId":"c","question":"What next?"})";
  EXPECT_EQ(call(dispatcher, "ask_career_ai", args), Delivered({false, "no answer scripted for ask_career_ai"}));
  script.push_answer("ask_career_ai", {true, R"({"answer":[1]})"}, false);
  script.push_answer("ask_career_ai", {true, R"({"answer":[]})"}, true);
  script.push_answer("ask_career_ai", {false, "Assistant failed"}, false);
  EXPECT_EQ(call(dispatcher, "ask_career_ai", args), Delivered({true, R"({"answer":[1]})"}));
  EXPECT_EQ(call(dispatcher, "ask_career_ai", args), Delivered({false, "Assistant failed"}));
  EXPECT_EQ(call(dispatcher, "ask_career_ai", args), Delivered({true, R"({"answer":[]})"}));
  EXPECT_EQ(call(dispatcher, "ask_career_ai", args), Delivered({true, R"({"answer":[]})"}));
}

TEST_F(StandIns, AsynchronousStandInsRunOnWorkersUnderTheirLabel) {
  const CommandRow* row = dispatcher.find("set_connector_secret");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->asynchronous());
  EXPECT_EQ(row->worker_label, "Secure-store");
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
  EXPECT_EQ(call(dispatcher, "focus_application_handoff", R"({"targetId":" ","cdpUrl":"u"})"),
            Delivered({false, "A valid application target ID is required"}));
  EXPECT_EQ(call(dispatcher, "focus_application_handoff", R"({"targetId":7,"cdpUrl":"u"})"),
            Delivered({false, "invalid args `targetId` for command `focus_application_handoff`: invalid type: "
                              "integer `7`, expected a string"}));
  EXPECT_EQ(call(dispatcher, "focus_application_handoff", R"({"targetId":"t","cdpUrl":"u"})"),
            Delivered({true, R"({"found":true})"}));
  EXPECT_EQ(call(dispatcher, "focus_application_handoff", R"({"targetId":"t","cdpUrl":"http://10.1.2.3:9222"})"),
            Delivered({false, "browser connector is restricted to a loopback endpoint"}));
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
