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
      {"sync_connector", R"({"connectorId":"c","connectorType":"gmail","cdpUrl":"u","days":256,"ai":"x"})",
       "invalid args `days` for command `sync_connector`: invalid value: integer `256`, expected u8"},
      {"sync_connector", R"({"connectorId":"c","connectorType":"gmail","cdpUrl":"u","days":7,"ai":true})",
       "invalid args `ai` for command `sync_connector`: invalid type: boolean `true`, expected a string"},
      {"close_application_handoffs", R"({"cdpUrl":"u","targetIds":["a",1]})",
       "invalid args `targetIds` for command `close_application_handoffs`: invalid type: integer `1`, expected a "
       "string"},
      {"inspect_application_form", R"({"target":1})",
       "invalid args `target` for command `inspect_application_form`: invalid type: integer `1`, expected struct "
       "ApplicationTarget"},
      {"focus_application_handoff", R"({"cdpUrl":"u"})",
       "invalid args `targetId` for command `focus_application_handoff`: command focus_application_handoff missing "
       "required key targetId"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(dispatcher, c.name, c.args), Delivered({false, c.expected})) << c.args;
  EXPECT_TRUE(script.calls().empty());
}

TEST_F(StandIns, AnswerWhatTheTestScriptedInOrder) {
  const std::string args = R"({"cdpUrl":"http://127.0.0.1:9222"})";
  EXPECT_EQ(call(dispatcher, "list_application_handoffs", args),
            Delivered({false, "no answer scripted for list_application_handoffs"}));
  script.push_answer("list_application_handoffs", {true, R"({"handoffs":[1]})"}, false);
  script.push_answer("list_application_handoffs", {true, R"({"handoffs":[]})"}, true);
  script.push_answer("list_application_handoffs", {false, "Handoff inventory failed"}, false);
  EXPECT_EQ(call(dispatcher, "list_application_handoffs", args), Delivered({true, R"({"handoffs":[1]})"}));
  EXPECT_EQ(call(dispatcher, "list_application_handoffs", args), Delivered({false, "Handoff inventory failed"}));
  EXPECT_EQ(call(dispatcher, "list_application_handoffs", args), Delivered({true, R"({"handoffs":[]})"}));
  EXPECT_EQ(call(dispatcher, "list_application_handoffs", args), Delivered({true, R"({"handoffs":[]})"}));
}

TEST_F(StandIns, AsynchronousStandInsRunOnWorkersUnderTheirLabel) {
  const CommandRow* row = dispatcher.find("set_connector_secret");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->asynchronous());
  EXPECT_EQ(row->worker_label, "Secure-store");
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
