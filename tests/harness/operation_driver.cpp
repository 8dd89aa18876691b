// tovrin-operation-driver DATA_DIR OPERATION [ARGUMENTS...]
//
// Runs one repository operation on a data folder, as the desktop would, and
// nothing else: the kill tests start it, SIGKILL it at many moments and
// check what each kill left behind. The secret store is the Secret Service
// of the session it runs in. Prints the operation's answer (JSON) and exits
// 0, or prints "error: " and the failure text to standard error and exits 1;
// 2 for a call it does not understand.
//
// To drive another operation, add a row to kOperations.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "managed/migration_prepare.h"
#include "managed/migration_rollback.h"
#include "managed/migration_upload.h"
#include "repository/key_ring.h"
#include "repository/repository.h"
#include "repository/secret_store.h"
#include "repository/workspace_records.h"

namespace {

using namespace tovrin;
using Arguments = std::vector<std::string>;

template <class T>
Result<std::string> answer(Result<T> result) {
  if (!result) return fail(result.error());
  return json::to_text(*result);
}

struct Operation {
  std::string_view name;
  std::string_view usage;  // the arguments after the name
  std::size_t arguments;
  std::function<Result<std::string>(repository::Repository&, const Arguments&)> run;
};

const Operation kOperations[] = {
    {"prepare-migration", "WORKSPACE_ID", 1,
     [](repository::Repository& r, const Arguments& a) {
       return answer(
           managed::export_managed_migration(r, a[0], r.database_path().parent_path() / managed::kMigrationsFolder)
       );
     }},
    {"upload-migration", "MIGRATION_ID BASE_URL CONNECTOR_ID", 3,
     [](repository::Repository& r, const Arguments& a) {
       return answer(managed::upload_managed_migration(r, {}, {a[0], a[1], a[2]}));
     }},
    {"rollback-migration", "MIGRATION_ID", 1,
     [](repository::Repository& r, const Arguments& a) {
       return answer(managed::rollback_managed_migration(r, a[0]));
     }},
    // Saves records PREFIX-0 … PREFIX-(COUNT-1), goals and assessments in
    // turn, one save_record each; prints each id (flushed) once its save has
    // answered, so a kill test knows which saves were reported stored.
    {"save-records", "PREFIX COUNT", 2,
     [](repository::Repository& r, const Arguments& a) -> Result<std::string> {
       const int count = std::stoi(a[1]);
       for (int i = 0; i < count; ++i) {
         records::WorkspaceRecordInput input;
         input.id = a[0] + "-" + std::to_string(i);
         input.kind = i % 2 ? "goal" : "assessment";
         input.title = "Saved " + std::to_string(i);
         input.status = "active";
         input.notes = std::string(2000, 'n');
         input.metadata = json::Value::object({{"index", i}});
         input.enabled = true;
         TRY(repository::save_workspace_record(r, input));
         std::printf("%s\n", input.id->c_str());
         std::fflush(stdout);
       }
       return std::to_string(count) + " saved";
     }},
    // The desktop's first check of the keyring, after the store answers.
    {"check-keyring", "", 0,
     [](repository::Repository& r, const Arguments&) -> Result<std::string> {
       TRY(r.secrets().connect());
       TRY(repository::check_keyring_unlocked(r.secrets()));
       return std::string("unlocked");
     }},
    // Reads every record of a kind, which needs the data key.
    {"count-records", "KIND", 1,
     [](repository::Repository& r, const Arguments& a) -> Result<std::string> {
       return std::to_string(TRY(repository::load_records_by_kind(r, a[0])).size()) + " records";
     }},
};

int usage() {
  std::fputs("usage: tovrin-operation-driver DATA_DIR OPERATION [ARGUMENTS...]\n", stderr);
  for (const Operation& operation : kOperations) {
    std::fprintf(stderr, "  %s %s\n", std::string(operation.name).c_str(), std::string(operation.usage).c_str());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view name = argv[2];
  const Arguments arguments(argv + 3, argv + argc);
  for (const Operation& operation : kOperations) {
    if (operation.name != name) continue;
    if (arguments.size() != operation.arguments) return usage();
    auto repository = repository::open_repository(argv[1], repository::make_libsecret_store());
    Result<std::string> out =
        repository ? operation.run(**repository, arguments) : Result<std::string>(fail(repository.error()));
    if (!out) {
      std::fprintf(stderr, "error: %s\n", out.error().c_str());
      return 1;
    }
    std::printf("%s\n", out->c_str());
    return 0;
  }
  return usage();
}
