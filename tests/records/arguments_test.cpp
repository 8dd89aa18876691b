// The command-argument form: lookup of the argument by key, and the wrapper
// that names the key and the command around every failure.
#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"
#include "records/decoders.h"

namespace tovrin::records {
namespace {

json::Value args(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : json::Value();
}

std::string failure(const auto& result) { return result ? std::string("(decoded)") : result.error(); }

const char* const kRecord =
    R"({"kind":"application_attempt","title":"t","subtitle":"","status":"running","reference":"",)"
    R"("tags":[],"notes":"","metadata":null,"enabled":true})";

TEST(CommandArguments, FailuresNameKeyAndCommand) {
  auto no_metadata = args(
      R"({"input":{"kind":"goal","title":"t","subtitle":"","status":"s","reference":"","tags":[],"notes":"","enabled":true}})"
  );
  EXPECT_EQ(
      failure(json::decode_arg<WorkspaceRecordInput>(&no_metadata, "save_record", "input")),
      "invalid args `input` for command `save_record`: missing field `metadata`"
  );

  auto empty = args("{}");
  EXPECT_EQ(
      failure(json::decode_arg<AssessmentSetup>(&empty, "validate_assessment_setup", "setup")),
      "invalid args `setup` for command `validate_assessment_setup`: command validate_assessment_setup missing "
      "required key setup"
  );

  auto not_object = args(R"([{"title":"x"}])");
  EXPECT_EQ(
      failure(json::decode_arg<ApplicationTarget>(&not_object, "qualify_application_target", "target")),
      "invalid args `target` for command `qualify_application_target`: command qualify_application_target "
      "missing required key target"
  );

  EXPECT_EQ(
      failure(json::decode_arg<InterviewInput>(nullptr, "save_interview", "input")),
      "invalid args `input` for command `save_interview`: command save_interview expected a value for key input "
      "but the IPC call used a bytes payload"
  );

  auto null_input = args(R"({"input":null})");
  EXPECT_EQ(
      failure(json::decode_arg<ProfileSettingsInput>(&null_input, "save_settings", "input")),
      "invalid args `input` for command `save_settings`: invalid type: null, expected struct ProfileSettingsInput"
  );
  EXPECT_EQ(
      failure(json::decode_arg<FrozenInventoryImportInput>(&null_input, "import_frozen_application_inventory", "input")
      ),
      "invalid args `input` for command `import_frozen_application_inventory`: invalid type: null, expected "
      "struct FrozenInventoryImportInput"
  );
  EXPECT_EQ(
      failure(json::decode_arg<FrozenInventoryFileImportInput>(
          &null_input, "import_frozen_application_inventory_from_files", "input"
      )),
      "invalid args `input` for command `import_frozen_application_inventory_from_files`: invalid type: null, "
      "expected struct FrozenInventoryFileImportInput"
  );

  auto attempt_null = args(std::string(R"({"input":{"attempt":null,"target":)") + kRecord + "}}");
  EXPECT_EQ(
      failure(json::decode_arg<ApplicationResultCommitInput>(&attempt_null, "commit_application_result", "input")),
      "invalid args `input` for command `commit_application_result`: invalid type: null, expected struct "
      "WorkspaceRecordInput"
  );
  auto target_without_kind = args(
      std::string(R"({"input":{"attempt":)") + kRecord +
      R"(,"target":{"title":"t","subtitle":"","status":"s","reference":"","tags":[],"notes":"","metadata":{},"enabled":true}}})"
  );
  EXPECT_EQ(
      failure(json::decode_arg<ApplicationResultCommitInput>(&target_without_kind, "commit_application_result", "input")
      ),
      "invalid args `input` for command `commit_application_result`: missing field `kind`"
  );
}

TEST(CommandArguments, RepeatedKeyInTheCallTextLastWins) {
  // The argument object reaches the decoders with each key once; the later
  // member of the text replaced the earlier one.
  auto repeated = args(
      std::string(R"({"input":)") + kRecord + R"(,"input":)" +
      R"({"kind":"goal","kind":"application","title":"second","subtitle":"","status":"s","reference":"","tags":["x"],"notes":"","metadata":{"b":1,"a":2},"enabled":false}})"
  );
  auto input = json::decode_arg<WorkspaceRecordInput>(&repeated, "save_record", "input");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->kind, "application");
  EXPECT_EQ(input->title, "second");
  EXPECT_EQ(input->metadata, json::Value::parse(R"({"a":2,"b":1})"));
}

TEST(CommandArguments, OtherMembersAreIgnoredAndEveryInputDecodes) {
  auto call = args(
      std::string(R"({"extra":[1,2],"input":)") + kRecord + R"(,"target":{"id":"t","batchId":"b",)" +
      R"("company":"c","role":"r","lane":{"verified_email":null},"authoritativeUrl":"u","priority":"p","state":"s"}})"
  );
  auto record = json::decode_arg<WorkspaceRecordInput>(&call, "claim_application_submission", "input");
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(record->metadata.is_null());
  EXPECT_FALSE(record->id.has_value());
  auto target = json::decode_arg<ApplicationTarget>(&call, "inspect_application_form", "target");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->lane, ResearchLane::verified_email);
}

}  // namespace
}  // namespace tovrin::records
