// The gate in front of the dispatcher while set-up runs: held calls, their
// order, the calls that also wait for the browser, and set-up's failure.
#include "desktop/dispatch/setup_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "desktop/commands/table.h"

namespace tovrin::desktop {
namespace {

// What became of each call: "ok" once the next handler answered it, or the
// rejection's message.
using Outcomes = std::map<std::string, std::string>;

class RecordedAnswer final : public Answer {
 public:
  RecordedAnswer(Outcomes& outcomes, std::string tag) : outcomes_(outcomes), tag_(std::move(tag)) {}
  void resolve(std::string) override { outcomes_[tag_] += "ok"; }
  void reject(std::string message) override { outcomes_[tag_] += message; }

 private:
  Outcomes& outcomes_;
  std::string tag_;
};

// The dispatcher behind the gate: it notes what reached it, in order.
class Behind final : public CommandHandler {
 public:
  void dispatch(CommandInvocation& invocation) override {
    reached.push_back(invocation.args_json);
    invocation.answer->resolve("null");
  }
  std::vector<std::string> reached;
};

struct GateCase {
  const char* what;
  // Steps: "call:NAME:TAG" makes a call, "open", "browser", "browser-failed"
  // and "fail" are set-up's events.
  std::vector<std::string> steps;
  std::vector<std::string> reached;  // tags, in the order they reached the dispatcher
  std::vector<std::string> refused;  // tags refused with set-up's message
};

const GateCase kCases[] = {
    {"calls before set-up wait, then go on in the order they came",
     {"call:list_records:a", "call:get_settings:b", "call:list_records:c", "open", "call:get_settings:d"},
     {"a", "b", "c", "d"},
     {}},
    {"a call for the browser waits for it, and so does every call behind it",
     {"call:list_records:a", "open", "call:start_runtime:b", "call:stop_runtime:c", "call:list_records:d", "browser",
      "call:test_connector:e"},
     {"a", "b", "c", "d", "e"},
     {}},
    {"held before set-up ended, a call for the browser still waits for it",
     {"call:sync_connector:a", "call:list_records:b", "open"},
     {},
     {}},
    {"a browser ready before the rest lets every held call on at opening",
     {"call:open_connector_login:a", "call:list_records:b", "browser", "open"},
     {"a", "b"},
     {}},
    {"a failed set-up refuses the held calls and every later one",
     {"call:list_records:a", "call:start_runtime:b", "fail", "open", "browser", "call:get_settings:c"},
     {},
     {"a", "b", "c"}},
    {"a browser that never came refuses the browser calls held for it; the rest go on, and later browser calls "
     "reach the dispatcher, which tries again",
     {"call:list_records:a", "open", "call:inspect_application_form:b", "call:list_records:c", "browser-failed",
      "call:inspect_application_form:d", "call:list_records:e"},
     {"a", "c", "d", "e"},
     {"b"}},
    {"a browser that never came before set-up ended lets the held calls on at opening",
     {"call:list_records:a", "browser-failed", "call:sync_connector:b", "open"},
     {"a", "b"},
     {}},
    {"a browser that fails after opening refuses only what waits for it",
     {"call:list_records:a", "open", "call:inspect_application_form:b", "call:list_records:c", "fail"},
     {"a"},
     {"b", "c"}},
};

TEST(SetupGate, HoldsCallsUntilSetUpEndsAndKeepsTheirOrder) {
  for (const GateCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Behind behind;
    SetupGate gate(behind, browser_command_names());
    Outcomes outcomes;
    std::vector<std::string> tags;
    for (const std::string& step : c.steps) {
      if (step == "open") {
        gate.open();
      } else if (step == "browser") {
        gate.browser_ready();
      } else if (step == "browser-failed") {
        gate.browser_failed("Tovrin's managed browser is not installed");
      } else if (step == "fail") {
        gate.fail("Tovrin's managed browser is not installed");
      } else {
        std::istringstream parts(step.substr(5));
        std::string name, tag;
        std::getline(parts, name, ':');
        std::getline(parts, tag);
        tags.push_back(tag);
        // The tag rides in the arguments, so the dispatcher's order names it.
        CommandInvocation invocation{name, tag, std::make_unique<RecordedAnswer>(outcomes, tag)};
        gate.dispatch(invocation);
      }
    }
    EXPECT_EQ(behind.reached, c.reached);
    for (const std::string& tag : tags) {
      const bool reached = std::ranges::find(c.reached, tag) != c.reached.end();
      const bool refused = std::ranges::find(c.refused, tag) != c.refused.end();
      // Each call is answered once at most, and only once it is let on or refused.
      const std::string expected = reached ? "ok" : refused ? "Tovrin's managed browser is not installed" : "";
      EXPECT_EQ(outcomes[tag], expected) << tag;
    }
  }
}

// The first call tells that the page is up, whether set-up is done or not;
// later calls do not tell it again.
TEST(SetupGate, TellsOfThePagesFirstCallOnce) {
  Behind behind;
  SetupGate gate(behind, browser_command_names());
  int told = 0;
  gate.set_on_first_call([&told] { ++told; });
  Outcomes outcomes;
  for (const char* tag : {"a", "b"}) {
    CommandInvocation invocation{"list_records", tag, std::make_unique<RecordedAnswer>(outcomes, tag)};
    gate.dispatch(invocation);
    EXPECT_EQ(told, 1);
  }
  EXPECT_EQ(behind.reached, std::vector<std::string>{});
  gate.open();
  CommandInvocation later{"get_settings", "c", std::make_unique<RecordedAnswer>(outcomes, "c")};
  gate.dispatch(later);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(behind.reached, (std::vector<std::string>{"a", "b", "c"}));
}

// Every call named as waiting for the browser is one the table routes: a
// renamed command would otherwise stop waiting without a word.
TEST(SetupGate, TheCallsThatWaitForTheBrowserAreRoutedCommands) {
  std::vector<std::string> routed;
  for (const CommandRow& row : command_rows()) routed.push_back(row.name);
  for (const std::string& name : browser_command_names())
    EXPECT_NE(std::ranges::find(routed, name), routed.end()) << name;
}

}  // namespace
}  // namespace tovrin::desktop
