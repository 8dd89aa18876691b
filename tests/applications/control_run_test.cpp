// The parts of control runs that need no browser: the hand-off table's modes
// against the real control program, job discovery against the stand-in `tovrin-control`, the
// request profile, the sweep of request files left behind, and the nine rows
// through the real dispatcher.

#include "applications/control_run.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "applications/control_fixture.h"
#include "applications/control_steps.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "desktop/commands/table.h"
#include "dispatch/answers.h"
#include "harness/child.h"
#include "harness/headless_platform.h"
#include "harness/temp_dir.h"
#include "records/decoders.h"
#include "rules/profile_json.h"

namespace tovrin::applications {
namespace {

using testing::ControlWorld;
using testing::good_profile;
namespace fs = std::filesystem;

std::string outcome(const Result<ControlAnswer>& result) {
  return result ? "answer " + result->text : "error " + result.error();
}

// Every mode of the hand-off table is an option the real control program
// takes: a mode it did not know would fail only when a user resumes or
// closes a hand-off tab.
TEST(ControlStepTable, EachModeIsAnOptionOfTheControlProgram) {
  using namespace std::chrono_literals;
  tovrin::testing::TempDir output("tovrin-control-help");
  tovrin::testing::Child program(fs::path(TOVRIN_CONTROL_PROGRAM), {"--help"}, {}, output.path());
  const auto ended = program.wait_for(120s);
  ASSERT_TRUE(ended && ended->exited && ended->status == 0) << program.err();
  const std::string help = program.out();
  ASSERT_FALSE(handoff_members().empty());
  for (const HandoffMemberRow& member : handoff_members()) {
    const std::regex option("(^|\\s)" + std::string(member.mode) + "\\s");
    EXPECT_TRUE(std::regex_search(help, option)) << member.mode << " is not an option of tovrin-control:\n" << help;
  }
}

TEST(ControlDiscovery, ChecksItsArgumentsBeforeRunning) {
  ControlWorld world;
  world.script(R"(print {"provider":"greenhouse","jobs":[]})");
  const std::string ok = R"(answer {"provider":"greenhouse","jobs":[]})";
  const std::string provider = "error Only Greenhouse and Lever discovery are currently supported";
  const std::string account = "error ATS account must be a board/site token, not a URL";
  const std::string company = "error Company name is required and must be shorter than 160 characters";
  const struct {
    DiscoveryArgs args;
    std::string expected;
  } cases[] = {
      {{"greenhouse", "acme_jobs-2", "Acme"}, ok},
      {{"lever", std::string(128, 'a'), "Acme"}, ok},
      {{"Greenhouse", "acme", "Acme"}, provider},
      {{" lever", "acme", "Acme"}, provider},
      {{"workday", "", ""}, provider},
      {{"lever", std::string(129, 'a'), "Acme"}, account},
      {{"lever", "", "Acme"}, account},
      {{"greenhouse", "boards.greenhouse.io/acme", "Acme"}, account},
      {{"greenhouse", "acme.io", "Acme"}, account},
      {{"greenhouse", "https:acme", "Acme"}, account},
      {{"lever", "acme", "   "}, company},
      {{"lever", "acme", std::string(161, 'c')}, company},
      {{"lever", "acme",
        [] {  // 81 characters, 161 bytes
          std::string text;
          for (int i = 0; i < 80; ++i) text += "\xc3\xa9";
          return text + "c";
        }()},
       company},
      {{"lever", "acme", std::string(160, 'c')}, ok},
      {{"lever", "acme", "  Acme Inc  "}, ok},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(discover_application_jobs(world.context, c.args)), c.expected)
        << c.args.provider << "|" << c.args.account << "|" << c.args.company;
    if (c.expected == ok) ++runs;
  }
  const auto recorded = world.runs();
  ASSERT_EQ(recorded.size(), runs);
  EXPECT_EQ(
      recorded.back()["argv"],
      (std::vector<std::string>{
          "--discover-provider", "lever", "--discover-account", "acme", "--discover-company", "  Acme Inc  "})
  );
  EXPECT_EQ(recorded.back()["files"].size(), 0u);
  EXPECT_TRUE(world.cache_files().empty());
}

TEST(ControlDiscovery, AnswersMustHoldAJobsListOfAtMost500) {
  ControlWorld world;
  const DiscoveryArgs args{"greenhouse", "acme", "Acme"};
  const std::string no_list = "error Application discovery response has no jobs list";
  const struct {
    const char* name;
    std::string script;
    std::string expected;  // "" = the answer passed whole
  } cases[] = {
      {"empty list", R"(print {"provider":"lever","jobs":[],"extra":1})", ""},
      {"500 jobs", "print-jobs 500 8", ""},
      {"501 jobs", "print-jobs 501 8", "error Application discovery returned more than 500 jobs"},
      {"jobs as an object", R"(print {"provider":"lever","jobs":{}})", no_list},
      {"jobs null", R"(print {"provider":"lever","jobs":null})", no_list},
      {"jobs absent", R"(print {"provider":"lever"})", no_list},
      {"not an object", R"(print [[]])", no_list},
      {"3 MiB of jobs", "print-jobs 400 7800", ""},
      {"exactly 8 MiB", "print-size 8388608", ""},
      {"8 MiB and one byte", "print-size 8388609",
       "error Application discovery response exceeded the 8 MiB safety limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.script(c.script);
    auto result = discover_application_jobs(world.context, args);
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->value.is_object());
      EXPECT_EQ(json::to_json(result->value).size(), result->text.size());
    } else {
      EXPECT_EQ(outcome(result), c.expected);
    }
  }
}

TEST(ControlRequestFiles, LeftoversAreSweptAndNothingElse) {
  tovrin::testing::TempDir dir;
  const std::vector<std::string> stale = {
      "application-inspect-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json",
      "application-execute-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json",
      "application-handoff-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json",
  };
  const std::vector<std::string> kept = {
      "application-discovery-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json",
      "application-inspect-0b6a3c1e.json",
      "application-inspect-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json.bak",
      "xapplication-handoff-0b6a3c1e-8f1d-4c2a-9e57-3f2d1a4b5c6d.json",
      "settings.json",
  };
  for (const auto& name : stale) std::ofstream(dir / name) << "{}";
  for (const auto& name : kept) std::ofstream(dir / name) << "{}";
  sweep_stale_request_files(dir.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  std::vector<std::string> expected = kept;
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
  sweep_stale_request_files(dir / "missing");  // no folder yet: nothing to do
}

// The page's further profile facts reach the request from one list, as
// texts, booleans or lists of texts; the company is always the target's.
TEST(ControlRequestFiles, TheProfileCarriesThePagesFurtherFacts) {
  const auto raw = json::parse(R"({
      "fullName":"Ada Lovelace",
      "demographicFallbackPolicy":"decline",
      "over18":true,
      "languages":["English","Hindi"],
      "usWorkAuthorization":"No",
      "maxReviewedBatchSize":10,
      "nationality":{"country":"UK"},
      "veteranStatus":null,
      "willingToRelocate":["Yes",1],
      "demographic_fallback_policy":"decline",
      "favouriteColour":"blue",
      "applicationCompany":"Someone Else"})");
  ASSERT_TRUE(raw) << raw.error();
  std::string expected = json::to_text(good_profile());
  expected.pop_back();
  expected += R"(,"demographicFallbackPolicy":"decline","languages":["English","Hindi"],"over18":true,)"
              R"("usWorkAuthorization":"No","applicationCompany":"Acme"})";
  EXPECT_EQ(request_profile_json(good_profile(), &*raw, {.company = "Acme"}), expected);

  std::string bare = json::to_text(good_profile());
  bare.pop_back();
  EXPECT_EQ(
      request_profile_json(good_profile(), nullptr, {.company = "Caf\xc3\xa9 \"Q\""}),
      bare + R"(,"applicationCompany":"Café \"Q\""})"
  );
}

// The job's country and the cover letter are the desktop's to say: what the
// page sends under those names never passes, an unknown one is absent (not
// blank), and a letter's text travels escaped, line breaks and all.
TEST(ControlRequestFiles, TheDesktopsApplicationFactsFollowThePagesAndReplaceThem) {
  const auto raw = json::parse(R"({"applicationCountry":"Narnia","coverLetterText":"Not mine",)"
                               R"("usSponsorshipRequired":"No"})");
  ASSERT_TRUE(raw) << raw.error();
  std::string start = json::to_text(good_profile());
  start.pop_back();
  start += R"(,"usSponsorshipRequired":"No","applicationCompany":"Acme")";

  EXPECT_EQ(request_profile_json(good_profile(), &*raw, {.company = "Acme"}), start + "}");
  EXPECT_EQ(
      request_profile_json(
          good_profile(), &*raw,
          {.company = "Acme", .country = "United States", .cover_letter_text = "Dear Acme,\n\"Engines\" that last.\n"}
      ),
      start + R"(,"applicationCountry":"United States","coverLetterText":"Dear Acme,\n\"Engines\" that last.\n"})"
  );
  EXPECT_EQ(
      request_profile_json(good_profile(), &*raw, {.company = "Acme", .country = "India"}),
      start + R"(,"applicationCountry":"India"})"
  );
}

// The rows through the real dispatcher: the page's profile with its further
// facts reaches the request file, the answer comes back as the program wrote
// it, and a check failure is the command's message.
TEST(ControlRows, RouteThroughTheDispatcher) {
  ControlWorld world;
  tovrin::testing::HeadlessPlatform platform;
  desktop::Services services{platform};
  services.control.cache_dir = world.context.cache_dir;
  services.control.program_dir = world.context.program_dir;
  world.script(R"(print {"provider":"lever","jobs":[{"id":"1"}]})");
  desktop::Dispatcher dispatcher = desktop::command_table(services);

  EXPECT_EQ(
      desktop::call(
          dispatcher, "discover_application_jobs",
          R"({"provider":"lever","account":"acme","company":"Acme","unused":1})"
      ),
      desktop::Delivered({true, R"({"provider":"lever","jobs":[{"id":"1"}]})"})
  );
  EXPECT_EQ(
      desktop::call(dispatcher, "focus_application_handoff", R"({"targetId":"  ","cdpUrl":"x"})"),
      desktop::Delivered({false, "A valid application target ID is required"})
  );
  EXPECT_EQ(
      desktop::call(
          dispatcher, "resume_application_with_code",
          R"({"target":1,"profile":{},"securityCode":"x","cdpUrl":"x","approvedTargetId":"x"})"
      ),
      desktop::Delivered(
          {false,
           "invalid args `target` for command `resume_application_with_code`: invalid "
           "type: integer `1`, expected struct ApplicationTarget"}
      )
  );
  // Execution reads the stored claim: without a repository it is refused
  // before the worker.
  const std::string profile = json::to_text(good_profile());
  const std::string target = json::to_text(testing::good_target());
  EXPECT_EQ(
      desktop::call(
          dispatcher, "execute_application_form",
          R"({"target":)" + target + R"(,"profile":)" + profile + R"(,"cdpUrl":"x","approvedTargetId":"target-1"})"
      ),
      desktop::Delivered(
          {false,
           "state not managed for field `repository` on command "
           "`execute_application_form`. You must call `.manage()` before using this "
           "command"}
      )
  );
  EXPECT_EQ(world.runs().size(), 1u);
}

}  // namespace
}  // namespace tovrin::applications
