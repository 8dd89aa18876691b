// The browser steps against the stand-in `tovrin-control`, real child
// processes, a real repository and one headless Chromium per suite as the
// managed browser: the checks in order, what each step sends, the messages of
// every failure, the receipt proof, discovery and the stored-claim check.

#include "applications/control_steps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "applications/control_fixture.h"
#include "applications/limits.h"
#include "application_commit/claim_support.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/headless_chromium.h"
#include "harness/headless_platform.h"
#include "harness/hostile_documents.h"
#include "harness/memory_secret_store.h"
#include "harness/start_up.h"
#include "records/decoders.h"
#include "repository/application_commit.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "rules/profile_json.h"

namespace tovrin::applications {
namespace {

using testing::ControlWorld;
using testing::good_profile;
using testing::good_target;
using testing::kDeadEndpoint;
// The steps that pass their checks then reach for the browser the address
// names, which is not the managed one and does not answer.
const std::string kNoBrowserAtDeadEndpoint =
    "No browser answers at 127.0.0.1:1; Start that browser with its remote debugging port, or clear the browser "
    "address to use Tovrin's managed browser";
namespace fs = std::filesystem;

const std::string kProfileMessage = "Full name is required";

// The profile as every request carries it for target "Acme".
std::string request_profile() {
  std::string text = json::to_text(good_profile());
  text.pop_back();
  return text + R"(,"applicationCompany":"Acme"})";
}

class ControlSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chromium_ = std::make_unique<tovrin::testing::HeadlessChromium>(); }
  static void TearDownTestSuite() { chromium_.reset(); }

  void SetUp() override {
    auto opened = repository::open_repository(data_.path(), std::make_shared<repository::MemorySecretStore>());
    ASSERT_TRUE(opened) << opened.error();
    repository_ = std::move(*opened);
    world_.context.repository = repository_.get();
  }

  // The endpoint as a page would send it: a URL with a path.
  static std::string cdp() { return "http://" + chromium_->endpoint() + "/json"; }
  // The browser's address as the control program is given it: the endpoint
  // the page named, checked and normalised.
  static std::string address() { return "http://" + chromium_->endpoint(); }

  // Stores the target and claims it, as the page does before executing.
  void claim(const std::string& id) {
    auto saved = repository::save_workspace_record(*repository_, tovrin::testing::target_input(id, "prepared"));
    ASSERT_TRUE(saved) << saved.error();
    auto claimed = repository::claim_submission(*repository_, tovrin::testing::target_input(id, "awaiting_execution"));
    ASSERT_TRUE(claimed) << claimed.error();
  }

  FormStepArgs form(const std::string& state, std::string cdp_url) {
    return {
        .target = good_target(state),
        .profile = good_profile(),
        .cdp_url = std::move(cdp_url),
        .approved_target_id = "target-1"};
  }

  HandoffArgs resume(std::string cdp_url) {
    return {
        .form = form("needs_human", cdp_url),
        .security_code = "a1B2c3",
        .verification_code_policy = "primary_gmail_approved",
        .cdp_url = cdp_url};
  }

  // A hand-off member with its checks first, as the command runs it.
  Result<ControlAnswer> handoff(HandoffMember member, const HandoffArgs& args) {
    TRY(check_handoff(member, args));
    return run_handoff(world_.context, member, args);
  }

  std::string outcome(const Result<ControlAnswer>& result) {
    return result ? "answer " + result->text : "error " + result.error();
  }

  static std::unique_ptr<tovrin::testing::HeadlessChromium> chromium_;
  tovrin::testing::TempDir data_{"tovrin-control-data"};
  std::unique_ptr<repository::Repository> repository_;
  ControlWorld world_;
};

std::unique_ptr<tovrin::testing::HeadlessChromium> ControlSteps::chromium_;

// What each step puts on the command line and in its request file, and that
// the file is private, in a private folder, and gone after the run.
TEST_F(ControlSteps, EachStepSendsItsArgumentsAndRequest) {
  claim("target-1");
  world_.script(R"(print  {"state":"needs_human","humanReasons":["captcha"]} )");
  const std::string profile = request_profile();
  const std::string target_keys = R"("targetId":"target-1","authoritativeUrl":"https://jobs.example.com/acme/123")";
  const std::string focus_id = " spaced id ";
  const struct {
    const char* name;
    std::function<Result<ControlAnswer>()> run;
    std::string kind;
    std::vector<std::string> argv;  // "{file}" stands for the request file's path
    std::string request;
  } cases[] = {
      {"inspect",
       [&] { return inspect_application_form(world_.context, form("prepared", cdp())); },
       "inspect",
       {"--cdp", address(), "--inspect-application", "{file}"},
       "{" + target_keys + R"(,"profile":)" + profile + "}"},
      {"execute",
       [&] { return execute_application_form(world_.context, form("qualified", cdp())); },
       "execute",
       {"--cdp", address(), "--execute-application", "{file}"},
       "{" + target_keys + R"(,"profile":)" + profile + R"(,"approvedTargetId":"target-1"})"},
      {"resume",
       [&] { return handoff(HandoffMember::resume, resume(cdp())); },
       "handoff",
       {"--resume-application-handoff", "{file}", "--cdp", address()},
       "{" + target_keys + R"(,"profile":)" + profile + R"(,"approvedTargetId":"target-1"})"},
      {"resume with code",
       [&] { return handoff(HandoffMember::resume_with_code, resume(cdp())); },
       "handoff",
       {"--resume-application-with-code", "{file}", "--cdp", address()},
       "{" + target_keys + R"(,"profile":)" + profile + R"(,"approvedTargetId":"target-1","securityCode":"a1B2c3"})"},
      {"resume with e-mailed code",
       [&] { return handoff(HandoffMember::resume_with_email_code, resume(cdp())); },
       "handoff",
       {"--resume-application-with-email-code", "{file}", "--cdp", address()},
       "{" + target_keys + R"(,"company":"Acme","profile":)" + profile +
           R"(,"approvedTargetId":"target-1","verificationCodePolicy":"primary_gmail_approved"})"},
      {"focus",
       [&] { return handoff(HandoffMember::focus, {.target_id = focus_id, .cdp_url = cdp()}); },
       "handoff",
       {"--focus-application-handoff", "{file}", "--cdp", address()},
       R"({"targetId":" spaced id "})"},
      {"close",
       [&] {
         return handoff(HandoffMember::close, {.target_ids = {"b", " a"}, .cdp_url = cdp()});
       },
       "handoff",
       {"--close-application-handoffs", "{file}", "--cdp", address()},
       R"({"targetIds":["b"," a"]})"},
      {"close every tab",
       [&] { return handoff(HandoffMember::close, {.cdp_url = cdp()}); },
       "handoff",
       {"--close-application-handoffs", "{file}", "--cdp", address()},
       R"({"targetIds":[]})"},
      {"list",
       [&] { return handoff(HandoffMember::list, {.cdp_url = cdp()}); },
       "handoff",
       {"--list-application-handoffs", "{file}", "--cdp", address()},
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = world_.runs().size();
    EXPECT_EQ(outcome(c.run()), R"(answer {"state":"needs_human","humanReasons":["captcha"]})");
    const auto runs = world_.runs();
    ASSERT_EQ(runs.size(), before + 1);
    const nlohmann::json& run = runs.back();
    ASSERT_EQ(run["files"].size(), 1u);
    const nlohmann::json& file = run["files"][0];
    const fs::path path = file["path"].get<std::string>();
    std::vector<std::string> argv = run["argv"];
    std::ranges::replace(argv, path.string(), std::string("{file}"));
    EXPECT_EQ(argv, c.argv);
    EXPECT_EQ(file["bytes"], c.request);
    EXPECT_EQ(file["mode"], "600");
    EXPECT_EQ(file["dirMode"], "700");
    EXPECT_EQ(path.parent_path(), world_.cache());
    EXPECT_TRUE(path.filename().string().starts_with("application-" + c.kind + "-"));
    EXPECT_TRUE(is_request_file_name(path.filename().string()));
    EXPECT_EQ(run["ownerPid"], std::to_string(::getpid()));
    EXPECT_EQ(run["stdinNull"], true);
    EXPECT_TRUE(world_.cache_files().empty());
  }
}

// Each command's checks in their order: the first failing one answers, and
// nothing runs, no request file is written, no browser is reached before the
// browser's own check (the dead endpoint would say so).
TEST_F(ControlSteps, ChecksAnswerInOrderBeforeAnythingRuns) {
  auto bad_profile = [&](FormStepArgs f) {
    f.profile.full_name = " ";
    return f;
  };
  auto with_target = [&](FormStepArgs f, std::function<void(records::ApplicationTarget&)> change) {
    change(f.target);
    return f;
  };
  auto resume_with = [&](std::function<void(HandoffArgs&)> change) {
    HandoffArgs args = resume(kDeadEndpoint);
    change(args);
    return args;
  };
  const struct {
    const char* name;
    std::function<Result<ControlAnswer>()> run;
    std::string expected;
  } cases[] = {
      {"inspect: profile before target and browser",
       [&] {
         return inspect_application_form(
             world_.context, bad_profile(with_target(form("prepared", kDeadEndpoint), [](auto& t) { t.company = ""; }))
         );
       },
       kProfileMessage},
      {"inspect: target before browser",
       [&] {
         return inspect_application_form(world_.context, with_target(form("prepared", kDeadEndpoint), [](auto& t) {
                                           t.company = "";
                                         }));
       },
       "Application target requires company, role and authoritative URL"},
      {"inspect: endpoint off loopback",
       [&] { return inspect_application_form(world_.context, form("prepared", "http://10.1.2.3:9222")); },
       "browser connector is restricted to a loopback endpoint"},
      {"inspect: browser before the URL",
       [&] {
         return inspect_application_form(world_.context, with_target(form("prepared", kDeadEndpoint), [](auto& t) {
                                           t.authoritative_url = "http://jobs.example.com/1";
                                         }));
       },
       kNoBrowserAtDeadEndpoint},
      {"inspect: plain HTTP",
       [&] {
         return inspect_application_form(world_.context, with_target(form("prepared", cdp()), [](auto& t) {
                                           t.authoritative_url = "http://jobs.example.com/1";
                                         }));
       },
       "Application inspection requires an authoritative HTTPS URL"},
      {"inspect: HTTPS in capitals",
       [&] {
         return inspect_application_form(world_.context, with_target(form("prepared", cdp()), [](auto& t) {
                                           t.authoritative_url = "HTTPS://jobs.example.com/1";
                                         }));
       },
       "Application inspection requires an authoritative HTTPS URL"},
      {"execute: profile first",
       [&] { return execute_application_form(world_.context, bad_profile(form("needs_human", kDeadEndpoint))); },
       kProfileMessage},
      {"execute: browser before state",
       [&] { return execute_application_form(world_.context, form("needs_human", kDeadEndpoint)); },
       kNoBrowserAtDeadEndpoint},
      {"execute: state", [&] { return execute_application_form(world_.context, form("awaiting_execution", cdp())); },
       "Only a qualified or freshly inspected prepared target can be submitted"},
      {"execute: approval differing in case",
       [&] {
         FormStepArgs f = form("prepared", cdp());
         f.approved_target_id = "Target-1";
         return execute_application_form(world_.context, f);
       },
       "Final submission approval does not match this target"},
      {"execute: approval with white space",
       [&] {
         FormStepArgs f = form("prepared", cdp());
         f.approved_target_id = "target-1 ";
         return execute_application_form(world_.context, f);
       },
       "Final submission approval does not match this target"},
      {"execute: plain HTTP",
       [&] {
         return execute_application_form(world_.context, with_target(form("qualified", cdp()), [](auto& t) {
                                           t.authoritative_url = "http://jobs.example.com/1";
                                         }));
       },
       "Application execution requires an authoritative HTTPS URL"},
      {"execute: nothing stored", [&] { return execute_application_form(world_.context, form("prepared", cdp())); },
       "Application target was not found"},
      {"resume: profile first",
       [&] { return handoff(HandoffMember::resume, resume_with([&](auto& a) { a.form = bad_profile(*a.form); })); },
       kProfileMessage},
      {"resume: approval before state",
       [&] {
         return handoff(HandoffMember::resume, resume_with([](auto& a) {
                          a.form->target.state = "prepared";
                          a.form->approved_target_id = "other";
                        }));
       },
       "Resume approval does not match this target"},
      {"resume: state",
       [&] { return handoff(HandoffMember::resume, resume_with([](auto& a) { a.form->target.state = "prepared"; })); },
       "Only a human-handoff target can be resumed"},
      {"code: state before code",
       [&] {
         return handoff(HandoffMember::resume_with_code, resume_with([](auto& a) {
                          a.form->target.state = "qualified";
                          a.security_code = "1";
                        }));
       },
       "Only a human-handoff target can be resumed"},
      {"e-mailed code: policy",
       [&] {
         return handoff(HandoffMember::resume_with_email_code, resume_with([](auto& a) {
                          a.verification_code_policy = "needs_human";
                        }));
       },
       "Primary-Gmail application-code retrieval is not approved"},
      {"focus: spaces only",
       [&] { return handoff(HandoffMember::focus, {.target_id = " \t ", .cdp_url = kDeadEndpoint}); },
       "A valid application target ID is required"},
      {"focus: 161 bytes",
       [&] { return handoff(HandoffMember::focus, {.target_id = std::string(161, 'x'), .cdp_url = kDeadEndpoint}); },
       "A valid application target ID is required"},
      {"focus: 160 bytes reach the browser",
       [&] { return handoff(HandoffMember::focus, {.target_id = std::string(160, 'x'), .cdp_url = kDeadEndpoint}); },
       kNoBrowserAtDeadEndpoint},
      {"close: eleven ids",
       [&] {
         return handoff(
             HandoffMember::close, {.target_ids = std::vector<std::string>(11, "t"), .cdp_url = kDeadEndpoint}
         );
       },
       "Up to ten valid application target IDs are required"},
      {"close: a blank id",
       [&] {
         return handoff(HandoffMember::close, {.target_ids = {"t", " "}, .cdp_url = kDeadEndpoint});
       },
       "Up to ten valid application target IDs are required"},
      {"close: ten ids reach the browser",
       [&] {
         return handoff(
             HandoffMember::close, {.target_ids = std::vector<std::string>(10, "t"), .cdp_url = kDeadEndpoint}
         );
       },
       kNoBrowserAtDeadEndpoint},
      {"list: endpoint off loopback", [&] { return handoff(HandoffMember::list, {.cdp_url = "http://10.1.2.3:9222"}); },
       "browser connector is restricted to a loopback endpoint"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.run()), "error " + c.expected) << c.name;
  EXPECT_TRUE(world_.runs().empty());
  EXPECT_TRUE(world_.cache_files().empty());
}

TEST_F(ControlSteps, SecurityCodesAreSixToTenAsciiLettersOrDigits) {
  world_.script(R"(print {"state":"handoff_open"})");
  const struct {
    std::string code;
    bool accepted;
  } cases[] = {
      {"a1B2c3", true},
      {"1234567890", true},
      {"abcd5", false},
      {"12345678901", false},
      {"abc 123", false},
      {"abc-123", false},
      {"\xc3\xa9"
       "bcdef",
       false},
      {" abcdef", false},
  };
  for (const auto& c : cases) {
    HandoffArgs args = resume(cdp());
    args.security_code = c.code;
    EXPECT_EQ(
        outcome(handoff(HandoffMember::resume_with_code, args)),
        c.accepted ? R"(answer {"state":"handoff_open"})"
                   : "error Application security code must be 6-10 letters or digits"
    ) << c.code;
  }
}

// Every way a run fails reaches the page as the step's own message, and no
// request file outlives a run.
TEST_F(ControlSteps, FailuresBecomeTheStepsMessages) {
  claim("target-1");
  const std::string long_stderr = "Traceback: " + std::string(1989, 'e');
  world_.file("long-stderr", "\n  " + long_stderr + "\n");
  world_.file("bad-stderr", std::string("bad \xff\xfe bytes") + "\n");
  world_.file("answer-after-line", "diagnostic line\n{\"state\":\"needs_human\"}\n");
  const std::string excerpt = long_stderr.substr(0, 600);
  const auto inspect = [&] { return inspect_application_form(world_.context, form("prepared", cdp())); };
  const auto execute = [&] { return execute_application_form(world_.context, form("prepared", cdp())); };
  const auto list = [&] { return handoff(HandoffMember::list, {.cdp_url = cdp()}); };
  const auto discover = [&] {
    return discover_application_jobs(world_.context, {.provider = "lever", .account = "acme", .company = "Acme"});
  };
  // The time-out cases want their runs recorded before the limit stops them:
  // their limit is set from how long one whole quick run takes here, and
  // their children sleep far longer than any such limit.
  world_.script("exit 3");
  const unsigned limit = tovrin::testing::limit_above_start_up([&] { EXPECT_FALSE(list()); });
  const std::string seconds = std::to_string(limit) + " seconds";
  const struct {
    const char* name;
    std::string script;
    std::function<Result<ControlAnswer>()> run;
    std::string expected;
    unsigned limit = 20;
  } cases[] = {
      {"inspect: junk before the answer", "print-file answer-after-line", inspect,
       "error Application inspection returned invalid data: expected value at line 1 column 1"},
      {"execute: junk", "print {\"state\":", execute,
       "error Application execution returned invalid data: EOF while parsing a value at line 1 column 9"},
      {"list: empty output", "", list,
       "error Application handoff returned invalid data: EOF while parsing a value at line 1 column 0"},
      {"discover: two documents", "print {\"jobs\":[]} {}", discover,
       "error Application discovery returned invalid data: trailing characters at line 1 column 13"},
      {"inspect: long stack trace", "stderr-file long-stderr\nexit 1", inspect,
       "error Application inspection failed: " + excerpt},
      {"execute: long stack trace", "stderr-file long-stderr\nexit 1", execute,
       "error Application execution failed: " + excerpt},
      {"list: bytes that are not UTF-8", "stderr-file bad-stderr\nexit 1", list,
       "error Application handoff failed: bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
      {"discover: silent failure", "exit 3", discover, "error Application discovery failed: "},
      {"inspect: answer despite a failure status", "print {}\nexit 1", inspect,
       "error Application inspection failed: "},
      {"inspect: time-out without a hint", "sleep 600000", inspect,
       "error application inspection exceeded " + seconds + " and was stopped safely", limit},
      {"list: time-out with the hint", "ignore-term\nsleep 600000", list,
       "error application handoff worker exceeded " + seconds +
           " and was stopped safely; restart the managed browser before retrying",
       limit},
      {"discover: time-out", "sleep 600000", discover,
       "error application discovery exceeded " + seconds + " and was stopped safely", limit},
      {"list: a grandchild holding the output", "grandchild 60000\nprint {\"count\":0,\"tabs\":[]}", list,
       R"(answer {"count":0,"tabs":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.script(c.script);
    world_.context.limits = {.step_seconds = c.limit, .discovery_seconds = c.limit};
    EXPECT_EQ(outcome(c.run()), c.expected);
    EXPECT_TRUE(world_.cache_files().empty());
  }
  EXPECT_EQ(world_.runs().size(), 1 + std::size(cases));
}

TEST_F(ControlSteps, AMissingProgramIsNamedBeforeAnyFileIsWritten) {
  claim("target-1");
  fs::remove(world_.bin() / "tovrin-control");
  const std::string path = (world_.bin() / "tovrin-control").string();
  EXPECT_EQ(
      outcome(inspect_application_form(world_.context, form("prepared", cdp()))),
      "error Application inspection worker is missing: " + path
  );
  EXPECT_EQ(
      outcome(execute_application_form(world_.context, form("prepared", cdp()))),
      "error Application worker is missing: " + path
  );
  EXPECT_EQ(
      outcome(handoff(HandoffMember::list, {.cdp_url = cdp()})), "error Application handoff worker is missing: " + path
  );
  EXPECT_EQ(
      outcome(discover_application_jobs(world_.context, {.provider = "lever", .account = "a", .company = "A"})),
      "error Application discovery worker is missing: " + path
  );
  EXPECT_FALSE(fs::exists(world_.cache()));
}

// A verified answer must carry a receipt that decodes and passes the receipt
// checks; any other answer is the page's to record, passed on as it came.
TEST_F(ControlSteps, VerifiedAnswersMustProveTheirReceipt) {
  claim("target-1");
  const std::string good =
      R"({"id":"r-1","targetId":"target-1","authority":"greenhouse","externalReceiptId":"","proofUrl":"https://jobs.example.com/acme/123/confirmation","successText":"Thank you for applying! Your application has been submitted.","receivedAt":"2026-12-14T10:00:00Z"})";
  const std::string unconfirmed =
      R"({"id":"r-1","targetId":"target-1","authority":"greenhouse","externalReceiptId":"","proofUrl":"https://jobs.example.com/acme/123","successText":"Thanks","receivedAt":"2026-12-14T10:00:00Z"})";
  const struct {
    const char* name;
    std::string answer;
    std::string execution;  // expected outcome; the resume's says "resume" where this says "execution"
  } cases[] = {
      {"good receipt", R"({"state":"receipt_verified","receipt":)" + good + R"(,"plan":{"ready":true}})",
       R"(answer {"state":"receipt_verified","receipt":)" + good + R"(,"plan":{"ready":true}})"},
      {"no receipt key", R"({"state":"receipt_verified"})", "error Verified execution omitted its receipt"},
      {"null receipt", R"({"state":"receipt_verified","receipt":null})",
       "error Verified execution returned an invalid receipt: invalid type: null, expected struct ApplicationReceipt"},
      {"undecodable receipt", R"({"state":"receipt_verified","receipt":{"id":"r-1"}})",
       "error Verified execution returned an invalid receipt: missing field `targetId`"},
      {"receipt failing its checks", R"({"state":"receipt_verified","receipt":)" + unconfirmed + "}",
       "error Receipt requires an employer receipt ID or explicit submission confirmation"},
      {"needs a person", R"({"state":"needs_human","receipt":null})",
       R"(answer {"state":"needs_human","receipt":null})"},
      {"state that is not text", R"({"state":["receipt_verified"]})", R"(answer {"state":["receipt_verified"]})"},
      {"not an object", R"(["receipt_verified"])", R"(answer ["receipt_verified"])"},
  };
  auto as_resume = [](std::string text) {
    for (auto at = text.find("execution"); at != std::string::npos; at = text.find("execution"))
      text.replace(at, 9, "resume");
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.script("print " + c.answer);
    EXPECT_EQ(outcome(execute_application_form(world_.context, form("prepared", cdp()))), c.execution);
    EXPECT_EQ(outcome(handoff(HandoffMember::resume, resume(cdp()))), as_resume(c.execution));
  }
}

// Execution reads the stored target: only one the page claimed, without a
// live application record, goes out.
TEST_F(ControlSteps, ExecutionRequiresTheStoredClaim) {
  world_.script(R"(print {"state":"needs_human"})");
  const auto execute = [&](const std::string& id) {
    FormStepArgs f = form("prepared", cdp());
    f.target.id = id;
    f.approved_target_id = id;
    return outcome(execute_application_form(world_.context, f));
  };
  claim("claimed");
  ASSERT_TRUE(repository::save_workspace_record(*repository_, tovrin::testing::target_input("unclaimed", "prepared")));
  claim("applied");
  records::WorkspaceRecordInput application = tovrin::testing::target_input("application-applied", "submitted");
  application.kind = "application";
  application.metadata = json::Value::object({{"targetId", "applied"}});
  ASSERT_TRUE(repository::save_workspace_record(*repository_, application));

  EXPECT_EQ(execute("claimed"), R"(answer {"state":"needs_human"})");
  EXPECT_EQ(execute("unclaimed"), "error Application execution requires a claimed awaiting_execution target");
  EXPECT_EQ(execute("application-applied"), "error Application execution requires a claimed awaiting_execution target");
  EXPECT_EQ(execute("applied"), "error This target already has a submitted application record");
  EXPECT_EQ(execute("missing"), "error Application target was not found");
  EXPECT_EQ(world_.runs().size(), 1u);
}

// Through the command table: the profile as the page sent it reaches the
// request file with its further facts, the target's company as
// `applicationCompany`, and the answer comes back as the program wrote it.
TEST_F(ControlSteps, TheInspectRowCarriesThePagesProfile) {
  tovrin::testing::HeadlessPlatform platform;
  desktop::Services services{platform};
  services.control.cache_dir = world_.context.cache_dir;
  services.control.program_dir = world_.context.program_dir;
  desktop::Dispatcher dispatcher = desktop::command_table(services);
  world_.script(R"(print {"plan":{"ready":false},"fields":[]})");
  json::Value profile = *json::parse(json::to_text(good_profile()));
  profile["demographicFallbackPolicy"] = "decline";
  profile["applicationCompany"] = "Page's guess";
  profile["maxReviewedBatchSize"] = 10;
  const std::string args = R"({"target":)" + json::to_text(good_target()) + R"(,"profile":)" + json::to_json(profile) +
                           R"(,"cdpUrl":")" + cdp() + R"("})";
  EXPECT_EQ(
      desktop::call(dispatcher, "inspect_application_form", args),
      desktop::Delivered({true, R"({"plan":{"ready":false},"fields":[]})"})
  );
  std::string expected_profile = json::to_text(good_profile());
  expected_profile.pop_back();
  expected_profile += R"(,"demographicFallbackPolicy":"decline","applicationCompany":"Acme"})";
  const auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(
      runs[0]["files"][0]["bytes"],
      R"({"targetId":"target-1","authoritativeUrl":"https://jobs.example.com/acme/123","profile":)" + expected_profile +
          "}"
  );
}

// Through the command table, every run says which country the job is in,
// read from the target's location, and carries the text of the cover letter
// the profile names; neither is sent when it is not known. The execution is
// of a target stored and claimed in the workspace, as the page makes it.
TEST_F(ControlSteps, TheRowsSayTheJobsCountryAndTheCoverLetter) {
  tovrin::testing::HeadlessPlatform platform;
  desktop::Services services{platform};
  services.control.cache_dir = world_.context.cache_dir;
  services.control.program_dir = world_.context.program_dir;
  services.repository = std::shared_ptr<repository::Repository>(repository_.get(), [](repository::Repository*) {});
  desktop::Dispatcher dispatcher = desktop::command_table(services);
  world_.script(R"(print {"state":"needs_human"})");
  const fs::path letter = data_.path() / "Cover letter.txt";
  std::ofstream(letter) << "\n  Dear Acme,\n\nI build engines that last.\n\n";

  // The request's profile of the last run, as the control program reads it.
  auto last_profile = [&] {
    const auto runs = world_.runs();
    EXPECT_FALSE(runs.empty());
    if (runs.empty()) return json::Value();
    auto request = json::parse(runs.back()["files"][0]["bytes"].get<std::string>());
    EXPECT_TRUE(request) << request.error();
    return request ? (*request)["profile"] : json::Value();
  };
  auto args = [&](const records::ApplicationTarget& target, const std::string& cover_letter_path) {
    rules::CandidateProfile profile = good_profile();
    profile.cover_letter_path = cover_letter_path;
    json::Value page_profile = *json::parse(json::to_text(profile));
    page_profile["applicationCountry"] = "Page's guess";
    page_profile["coverLetterText"] = "Page's letter";
    return R"({"target":)" + json::to_text(target) + R"(,"profile":)" + json::to_json(page_profile) + R"(,"cdpUrl":")" +
           cdp() + R"(","approvedTargetId":"target-1"})";
  };

  const struct {
    const char* location;
    const char* country;  // "" for none sent
  } rows[] = {
      {"San Francisco, CA", "United States"},
      {"Remote - US", "United States"},
      {"London, United Kingdom", "United Kingdom"},
      {"Bengaluru, Karnataka, India", "India"},
      {"Remote", ""},
      {"San Francisco, CA or London, UK", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.location);
    records::ApplicationTarget target = good_target();
    target.location = row.location;
    ASSERT_EQ(
        desktop::call(dispatcher, "inspect_application_form", args(target, letter.string())),
        desktop::Delivered({true, R"({"state":"needs_human"})"})
    );
    const json::Value profile = last_profile();
    if (*row.country == '\0')
      EXPECT_FALSE(profile.contains("applicationCountry"));
    else
      EXPECT_EQ(profile["applicationCountry"], row.country);
    EXPECT_EQ(profile["coverLetterText"], "Dear Acme,\n\nI build engines that last.");
    EXPECT_EQ(profile["applicationCompany"], "Acme");
  }

  // A letter that cannot be read as text, one too long to be a letter (cut
  // short it would be another), one whose reading the reader gives up on,
  // or none at all: no letter is sent.
  std::ofstream(data_.path() / "letter.rtf") << "{\\rtf1 Dear Acme}";
  std::ofstream(data_.path() / "long.txt") << std::string(kMaxCoverLetterTextBytes + 1, 'a');
  std::ofstream(data_.path() / "inflating.pdf", std::ios::binary) << tovrin::testing::inflating_pdf(32u << 20);
  for (const std::string& path :
       {(data_.path() / "missing.txt").string(), (data_.path() / "letter.rtf").string(),
        (data_.path() / "long.txt").string(), (data_.path() / "inflating.pdf").string(), std::string()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(
        desktop::call(dispatcher, "inspect_application_form", args(good_target(), path)),
        desktop::Delivered({true, R"({"state":"needs_human"})"})
    );
    EXPECT_FALSE(last_profile().contains("coverLetterText"));
  }

  json::Value stored = json::Value::object();
  stored["location"] = "Austin, TX";
  ASSERT_TRUE(repository::save_workspace_record(
      *repository_, tovrin::testing::target_input(
                        "target-1", "prepared", "https://jobs.example.com/acme/123", "Platform Engineer", stored
                    )
  ));
  ASSERT_TRUE(repository::claim_submission(
      *repository_,
      tovrin::testing::target_input(
          "target-1", "awaiting_execution", "https://jobs.example.com/acme/123", "Platform Engineer", stored
      )
  ));
  records::ApplicationTarget target = good_target();
  target.location = "Austin, TX";
  EXPECT_EQ(
      desktop::call(dispatcher, "execute_application_form", args(target, letter.string())),
      desktop::Delivered({true, R"({"state":"needs_human"})"})
  );
  const json::Value profile = last_profile();
  EXPECT_EQ(profile["applicationCountry"], "United States");
  EXPECT_EQ(profile["coverLetterText"], "Dear Acme,\n\nI build engines that last.");
  const auto argv = world_.runs().back()["argv"];
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--execute-application"), argv.end());
}

}  // namespace
}  // namespace tovrin::applications
