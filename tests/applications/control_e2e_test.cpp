// The browser steps end to end with the real tovrin-control: headless
// Chromium as the managed browser, whose resolver sends the employer's host
// name to an HTTPS fixture form on loopback, and a real repository. Inspect
// the form; claim, execute to a receipt that passes the proof and commit the
// result; list the hand-off tabs and close them all; no request file is left.

#include <gtest/gtest.h>

#include "applications/control_fixture.h"
#include "applications/control_steps.h"
#include "application_commit/claim_support.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/memory_secret_store.h"
#include "harness/test_tls.h"
#include "repository/application_commit.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"

namespace tovrin::applications {
namespace {

using testing::ControlWorld;
using testing::good_profile;
using testing::good_target;

// A form the planner can fill from the profile alone.
const char* kForm = R"(<title>Apply</title><form action="/jobs/thanks" method="get">
    <label for=fn>First name</label><input id=fn name=first_name required>
    <label for=ln>Last name</label><input id=ln name=last_name required>
    <label for=em>Email</label><input id=em name=email type=email required>
    <button type=submit>Submit application</button></form>)";

TEST(ControlEndToEnd, InspectExecuteCommitListAndClose) {
  tovrin::testing::TempDir tls_dir("tovrin-e2e-tls");
  const auto certificates = tovrin::testing::make_test_certificates(tls_dir.path());
  tovrin::testing::FixtureSite careers("127.0.0.1", &certificates);
  careers.page("/jobs/ready", kForm);
  careers.page("/jobs/thanks", "<title>Done</title><h1>Thank you for applying!</h1>");
  careers.page(
      "/jobs/missing", std::string(kForm).replace(
                           std::string(kForm).find("<button"), 0,
                           "<label for=c>Favourite colour</label>"
                           "<input id=c name=colour required>"
                       )
  );
  tovrin::testing::HeadlessChromium chromium(
      {.host_resolver_rules = "MAP careers.example.com 127.0.0.1:" + std::to_string(careers.port()),
       .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates.cert_file)}}
  );

  tovrin::testing::TempDir data("tovrin-e2e-data");
  auto repository = repository::open_repository(data.path(), std::make_shared<repository::MemorySecretStore>());
  ASSERT_TRUE(repository) << repository.error();
  ControlWorld world;
  world.context.program_dir = []() -> Result<std::filesystem::path> {
    return std::filesystem::path(TOVRIN_BINARY_DIR) / "bin";
  };
  world.context.repository = repository->get();
  world.context.limits = {.step_seconds = 150, .discovery_seconds = 60};
  const std::string cdp = "http://" + chromium.endpoint();

  FormStepArgs form{
      .target = good_target("qualified"), .profile = good_profile(), .cdp_url = cdp, .approved_target_id = "e2e-1"};
  form.target.id = "e2e-1";
  form.target.authoritative_url = "https://careers.example.com/jobs/ready";

  auto inspected = inspect_application_form(world.context, form);
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->value["targetId"], "e2e-1");
  EXPECT_EQ(inspected->value["ready"], true);

  const std::string reference = form.target.authoritative_url;
  ASSERT_TRUE(
      repository::save_workspace_record(**repository, tovrin::testing::target_input("e2e-1", "qualified", reference))
  );
  auto claimed = repository::claim_submission(
      **repository, tovrin::testing::target_input("e2e-1", "awaiting_execution", reference)
  );
  ASSERT_TRUE(claimed) << claimed.error();
  auto executed = execute_application_form(world.context, form);
  ASSERT_TRUE(executed) << executed.error();
  ASSERT_EQ(executed->value["state"], "receipt_verified") << executed->text;
  const json::Value& receipt = executed->value["receipt"];

  records::ApplicationResultCommitInput result = tovrin::testing::verified_result(
      "e2e-1", receipt["id"].get<std::string>(), receipt["successText"].get<std::string>(),
      receipt["authority"].get<std::string>()
  );
  result.receipt->reference = receipt["proofUrl"].get<std::string>();
  result.receipt->metadata["receivedAt"] = receipt["receivedAt"];
  result.target.reference = reference;
  auto committed = repository::commit_application_records(**repository, result);
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(committed->records.size(), 4u);

  // A form that needs a person leaves its tab open as a hand-off.
  FormStepArgs waiting = form;
  waiting.target.id = "e2e-2";
  waiting.approved_target_id = "e2e-2";
  waiting.target.authoritative_url = "https://careers.example.com/jobs/missing";
  auto handed = inspect_application_form(world.context, waiting);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->value["ready"], false);

  auto listed = run_handoff(world.context, HandoffMember::list, {.cdp_url = cdp});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->value["count"], 1) << listed->text;
  EXPECT_EQ(listed->value["tabs"][0]["targetId"], "e2e-2") << listed->text;
  auto closed = run_handoff(world.context, HandoffMember::close, {.cdp_url = cdp});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->value["closed"], 1) << closed->text;
  listed = run_handoff(world.context, HandoffMember::list, {.cdp_url = cdp});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->value["count"], 0) << listed->text;

  EXPECT_TRUE(world.cache_files().empty());
}

}  // namespace
}  // namespace tovrin::applications
