#include "applications/assessment_setup.h"
#include "applications/batch_plan.h"
#include "applications/fixture_pilots.h"
#include "applications/frozen_files.h"
#include "applications/qualification.h"
#include "applications/target_dedupe.h"
#include "desktop/commands/rows.h"
#include "records/candidate_profile.h"
#include "records/decoders.h"
#include "records/writers.h"

namespace tovrin::desktop {

namespace apps = tovrin::applications;

// The pipeline's pure rules and pilots (nothing stored, nothing contacted),
// and the frozen inventory import.
std::vector<CommandRow> pipeline_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("qualify_application_target", [](const CallArgs& args, Services&) -> Result<Body> {
    auto target = TRY(args.get<records::ApplicationTarget>("target"));
    auto profile = TRY(args.get<rules::CandidateProfile>("profile"));
    return answer_body([target = std::move(target), profile = std::move(profile)] {
      return apps::qualify_application_target(target, profile);
    });
  }));
  rows.push_back(sync_row("plan_application_batch", [](const CallArgs& args, Services&) -> Result<Body> {
    auto total = TRY(args.get<std::uint32_t>("total"));
    return answer_body([total] { return apps::plan_application_batch(total); });
  }));
  rows.push_back(sync_row("dedupe_application_targets", [](const CallArgs& args, Services&) -> Result<Body> {
    auto incoming = TRY(args.get<std::vector<records::ApplicationTarget>>("incoming"));
    auto known = TRY(args.get<std::vector<std::string>>("existingKeys"));
    return answer_body([incoming = std::move(incoming), known = std::move(known)] {
      return Result<apps::TargetDedupeResult>(apps::dedupe_target_batch(incoming, known));
    });
  }));
  rows.push_back(sync_row("validate_assessment_setup", [](const CallArgs& args, Services&) -> Result<Body> {
    auto setup = TRY(args.get<records::AssessmentSetup>("setup"));
    return answer_body([setup = std::move(setup)] { return apps::normalize_assessment_setup(setup); });
  }));
  rows.push_back(sync_row("run_application_fixture_pilot", [](const CallArgs&, Services&) -> Result<Body> {
    return answer_body([] { return Result<apps::ApplicationFixturePilotReport>(apps::run_application_fixture_pilot()); }
    );
  }));
  rows.push_back(sync_row("run_application_batch_stress_pilot", [](const CallArgs&, Services&) -> Result<Body> {
    return answer_body([] { return Result<apps::BatchStressPilotReport>(apps::run_application_batch_stress_pilot()); });
  }));
  rows.push_back(sync_row("run_assessment_fixture_pilot", [](const CallArgs&, Services&) -> Result<Body> {
    return answer_body([] { return Result<apps::AssessmentPilotReport>(apps::run_assessment_fixture_pilot()); });
  }));
  rows.push_back(sync_row("import_frozen_application_inventory", [](const CallArgs& args, Services& s) -> Result<Body> {
    repository::Repository* r = TRY(s.repository_for(args.command()));
    auto input = TRY(args.get<records::FrozenInventoryImportInput>("input"));
    return answer_body([r, input = std::move(input)] { return apps::import_frozen_inventory(*r, input); });
  }));
  rows.push_back(async_row(
      "import_frozen_application_inventory_from_files", "Frozen inventory import",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        auto input = TRY(args.get<records::FrozenInventoryFileImportInput>("input"));
        return answer_body([r, input = std::move(input)] {
          return apps::import_frozen_campaign_files_logged(*r, input);
        });
      }
  ));
  return rows;
}

}  // namespace tovrin::desktop
