// The program's contract with the desktop: options, precedence, request
// files and the answer line.
#include "control_fixture.h"

namespace tovrin::control::testing {
namespace {

using ControlProgram = ControlTest;

// One line of pure ASCII and nothing else: a target id with an accented
// letter travels as a six-character escape.
TEST_F(ControlProgram, AnswerLineIsOneAsciiLine) {
  sites().careers.page("/", "<title>x</title>");
  cdp::Page tab = open("https://careers.example.com/");
  mark(tab, "caf\xC3\xA9");
  auto list = run({"--list-application-handoffs", "x"});
  ASSERT_EQ(list.status(), 0) << list.err();
  EXPECT_EQ(
      list.out(), R"({"count":1,"tabs":[{"targetId":"caf\u00e9","tabUrl":"https://careers.example.com/"}]})"
                  "\n"
  );
  EXPECT_EQ(list.err(), "");
}

// The first mode in the fixed order runs; the others' files are not read.
TEST_F(ControlProgram, FirstModeInOrderRuns) {
  sites().careers.page("/", "<title>x</title>");
  cdp::Page tab = open("https://careers.example.com/");
  mark(tab, "p-1");
  const auto close_file = dir_ / "close.json";
  write_file(close_file, R"({"targetIds":["p-1"]})");
  auto list_first =
      run({"--close-application-handoffs", close_file.string(), "--list-application-handoffs", "missing.json"});
  ASSERT_EQ(list_first.status(), 0) << list_first.err();
  EXPECT_EQ(list_first.answer()["count"], 1);
  EXPECT_EQ(window_name(tab), "tovrin-handoff:p-1");

  const auto focus_file = dir_ / "focus.json";
  write_file(focus_file, R"({"targetId":"p-1"})");
  auto focus_first = run(
      {"--resume-application-handoff", "missing.json", "--focus-application-handoff", focus_file.string(),
       "--close-application-handoffs", close_file.string()}
  );
  ASSERT_EQ(focus_first.status(), 0) << focus_first.err();
  EXPECT_EQ(focus_first.answer()["found"], true);

  // Inspect before execute: the inspection's own URL check answers.
  const auto step = dir_ / "step.json";
  write_file(
      step, R"({"targetId":"p-1","authoritativeUrl":"http://careers.example.com/","profile":{},)"
            R"("approvedTargetId":"p-1"})"
  );
  auto inspect_first = run({"--execute-application", step.string(), "--inspect-application", step.string()});
  EXPECT_EQ(inspect_first.status(), 1);
  EXPECT_EQ(inspect_first.out(), "");
  EXPECT_EQ(inspect_first.err(), "Application inspection requires an authoritative HTTPS URL\n");
}

// Failures: the message as one line on standard error, status 1, no answer.
TEST_F(ControlProgram, RequestFailuresEndTheRun) {
  struct Row {
    std::string option;
    std::string request;
    std::string message;
  };
  const Row rows[] = {
      {"--close-application-handoffs", R"({"targetIds":"p-1"})",
       "targetIds must be an array of application target IDs"},
      {"--close-application-handoffs", R"({"targetIds":["p-1",2]})",
       "targetIds must be an array of application target IDs"},
      {"--focus-application-handoff", R"({"target":"p-1"})", "missing field `targetId`"},
      {"--execute-application", R"({"targetId":"a","authoritativeUrl":"https://careers.example.com/","profile":{}})",
       "missing field `approvedTargetId`"},
      {"--inspect-application", R"({"targetId":"a","authoritativeUrl":"https://careers.example.com/","profile":[]})",
       "invalid type: sequence, expected a map"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    const auto path = dir_ / "request.json";
    write_file(path, row.request);
    auto failed = run({row.option, path.string()});
    EXPECT_EQ(failed.status(), 1);
    EXPECT_EQ(failed.out(), "");
    EXPECT_EQ(failed.err(), row.message + "\n");
  }
  auto unreadable = run({"--focus-application-handoff", (dir_ / "absent.json").string()});
  EXPECT_EQ(unreadable.status(), 1);
  EXPECT_EQ(unreadable.out(), "");
  EXPECT_NE(unreadable.err().find("absent.json"), std::string::npos) << unreadable.err();
}

// Option errors: usage and the error on standard error, status 2.
TEST_F(ControlProgram, OptionErrorsEndWithStatus2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-such-option"}, std::vector<std::string>{"--inspect-application"},
        std::vector<std::string>{"--list-application-handoffs", "x", "--cdp"}}) {
    SCOPED_TRACE(args.front());
    auto refused = run(args);
    EXPECT_EQ(refused.status(), 2);
    EXPECT_EQ(refused.out(), "");
    EXPECT_NE(refused.err().find("Usage"), std::string::npos) << refused.err();
  }
}

// An option given twice takes its last value: the endpoint given first has
// no browser, the one the fixture adds last has.
TEST_F(ControlProgram, LastValueOfAnOptionWins) {
  const std::string nobody = "http://127.0.0.1:" + std::to_string(tovrin::testing::free_loopback_port());
  auto listed =
      run({"--cdp", nobody, "--list-application-handoffs", "first.json", "--list-application-handoffs", "second.json"});
  ASSERT_EQ(listed.status(), 0) << listed.err();
  EXPECT_EQ(listed.answer()["count"], 0);
}

// Values the parser cannot take are option errors, an empty one included;
// an empty request path is a value the mode refuses, naming nothing.
TEST_F(ControlProgram, EmptyValues) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sync-source", ""},
        std::vector<std::string>{"--sync-source", "google", "--days", ""},
        std::vector<std::string>{"--sync-source", "google", "--days="}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto refused = run(args);
    EXPECT_EQ(refused.status(), 2);
    EXPECT_EQ(refused.out(), "");
    EXPECT_NE(refused.err().find("Usage"), std::string::npos) << refused.err();
  }
  auto empty_path = run({"--focus-application-handoff", ""});
  EXPECT_EQ(empty_path.status(), 1);
  EXPECT_EQ(empty_path.out(), "");
  EXPECT_EQ(std::count(empty_path.err().begin(), empty_path.err().end(), '\n'), 1) << empty_path.err();
}

// With no browser at the endpoint the run fails at once, naming the cause.
TEST_F(ControlProgram, UnreachableBrowserFails) {
  proc::Command command;
  command.program = control_program();
  command.args = {
      "--list-application-handoffs", "x", "--cdp",
      "http://127.0.0.1:" + std::to_string(tovrin::testing::free_loopback_port())};
  auto failed = value_or_throw(run_bounded_worker(std::move(command), 60, "tovrin-control"));
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_EQ(failed.stdout_bytes, "");
  EXPECT_FALSE(failed.stderr_bytes.empty());
  EXPECT_EQ(std::count(failed.stderr_bytes.begin(), failed.stderr_bytes.end(), '\n'), 1) << failed.stderr_bytes;
}

}  // namespace
}  // namespace tovrin::control::testing
